#!/usr/bin/env python3
"""Python's poplib as the peer POP3 client of the mirror tests.

poplib_client.py host port user password fetch FOLDER   writes _UIDL.txt and one <uid>.eml per message
poplib_client.py host port user password delete UID...  deletes those messages
poplib_client.py host port user password count          prints the message count
poplib_client.py host port user password uidl           lists the UIDs (prints their count)
"""
import os
import poplib
import sys

BAD = set('"*/:<>?\\|')


def clean(uid: bytes) -> str:
    return "".join(c for c in uid.decode("utf-8", "surrogateescape") if c not in BAD)


def main() -> int:
    poplib._MAXLINE = 1 << 20  # message lines may be longer than protocol lines
    host, port, user, password, command, *rest = sys.argv[1:]
    pop = poplib.POP3(host, int(port), timeout=30)
    pop.user(user)
    pop.pass_(password)
    if command == "count":
        print(pop.stat()[0])
    elif command == "uidl":
        # What a client needs to learn that nothing is new: the listing, nothing fetched.
        _, lines, _ = pop.uidl()
        print(len(lines))
    elif command == "fetch":
        folder = rest[0]
        os.makedirs(folder, exist_ok=True)
        _, lines, _ = pop.uidl()
        with open(os.path.join(folder, "_UIDL.txt"), "wb") as f:
            for line in lines:
                f.write(line + b"\r\n")
        for line in lines:
            number, uid = line.split(b" ", 1)
            _, msg, _ = pop.retr(int(number))
            with open(os.path.join(folder, clean(uid) + ".eml"), "wb") as f:
                for m in msg:
                    f.write(m + b"\r\n")
    elif command == "delete":
        wanted = set(rest)
        _, lines, _ = pop.uidl()
        for line in lines:
            number, uid = line.decode().split(" ", 1)
            if uid in wanted:
                pop.dele(int(number))
    pop.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
