#!/usr/bin/env python3
"""The same job as sample_fill, as a user would write it in Python: the same copies and the
same report lines.  Usage: peer.py SAMPLE [TOTAL]"""
import sys


def main():
    path = sys.argv[1]
    want = int(sys.argv[2]) if len(sys.argv) > 2 else 5368709120
    with open(path, "rb") as f:
        sample = f.read()
    print(f"sample file size = {len(sample)}")
    dot = path.rfind(".", path.rfind("/") + 1)
    base, ext = (path[:dot], path[dot:]) if dot >= 0 else (path, "")
    total = len(sample)
    index = 0
    while total < want:
        index += 1
        text = str(index).encode()
        with open(f"{base}_{index}{ext}", "wb") as f:
            total += f.write(sample)
            total += f.write(text)
        print(f"processing {index}, size {total} / {want}")
    sys.stdout.flush()
    sys.stdin.read(1)


main()
