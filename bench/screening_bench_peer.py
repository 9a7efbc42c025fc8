"""Peer of screening_bench.cpp: Python's email package parsing the delivery-status reports and
reading Final-Recipient and Status (the delivery-status blocks as it parses them).
Arguments: rounds, then the report files. Prints the microseconds per report."""
import email
import sys
import time
from email import policy

rounds = int(sys.argv[1])
data = [open(p, 'rb').read() for p in sys.argv[2:]]
found = 0
start = time.perf_counter()
for _ in range(rounds):
    for raw in data:
        msg = email.message_from_bytes(raw, policy=policy.compat32)
        for part in msg.walk():
            if part.get_content_type() == 'message/delivery-status':
                for block in part.get_payload():
                    if block.get('Final-Recipient') and block.get('Status'):
                        found += 1
                        break
elapsed = time.perf_counter() - start
print('%.3f %d' % (elapsed * 1e6 / (rounds * len(data)), found))
