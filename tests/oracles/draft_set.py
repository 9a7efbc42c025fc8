"""Reads a draft set's header part with the email package (policy=default) and its settings
part with configparser, and prints one tab-separated line per finding:
  To|Cc|Bcc <TAB> display name <TAB> address     one per address
  X-Distribution|X-Files|X-Folder <TAB> value     unfolded
  Subject <TAB> value
  cfg <TAB> section <TAB> key <TAB> value
  defects <TAB> number of defects the parser found

Usage: draft_set.py <header part> [<settings part>]
"""
import configparser
import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("utf-8")
    msg = email.message_from_string(text, policy=email.policy.default)
    lines = []
    for name in ("To", "Cc", "Bcc"):
        header = msg.get(name)
        for a in (header.addresses if header else []):
            lines.append(f"{name}\t{a.display_name}\t{a.addr_spec}")
    for name in ("X-Distribution", "X-Files", "X-Folder"):
        value = msg.get(name)
        if value is not None:
            lines.append(f"{name}\t{' '.join(str(value).split())}")
    lines.append(f"Subject\t{msg.get('Subject', '')}")
    if len(sys.argv) > 2:
        cfg = configparser.ConfigParser(interpolation=None)
        cfg.optionxform = str
        cfg.read(sys.argv[2], encoding="utf-8")
        for s in cfg.sections():
            for k, v in cfg[s].items():
                lines.append(f"cfg\t{s}\t{k}\t{v}")
    lines.append(f"defects\t{len(msg.defects)}")
    sys.stdout.write("\n".join(lines) + "\n")


main()
