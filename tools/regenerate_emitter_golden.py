#!/usr/bin/env python3
"""Re-derives the expected words of tests/data/emitter_golden.txt.

Each line of the table is "name<TAB>assembly<TAB>word". This script feeds
every assembly text to the cross assembler (ARM state, ARMv7-A with the
virtualization-free default feature set), reads the words back with objdump
and rewrites the third column. The emitter test compares call by call
against these words, so they come from an independent encoder, never from
the emitter itself. Run it only when a row is added or changed.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, '..', 'tests', 'data', 'emitter_golden.txt')


def main():
    with open(TABLE) as f:
        lines = f.read().splitlines()
    rows = [line.split('\t') for line in lines if line and not line.startswith('#')]
    header = [line for line in lines if line.startswith('#')]
    source = '.syntax unified\n.arm\n.text\n' + ''.join(
        '\t%s\n' % row[1] for row in rows)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'golden.s')
        obj = os.path.join(tmp, 'golden.o')
        with open(src, 'w') as f:
            f.write(source)
        subprocess.run(['arm-linux-gnueabihf-as', '-march=armv7-a', '-o', obj, src],
                       check=True)
        dump = subprocess.run(['arm-linux-gnueabihf-objdump', '-d', obj], check=True,
                              capture_output=True, text=True).stdout
    words = re.findall(r'^\s+[0-9a-f]+:\s+([0-9a-f]{8})\s', dump, re.M)
    if len(words) != len(rows):
        sys.exit('expected %d words, objdump gave %d' % (len(rows), len(words)))
    with open(TABLE, 'w') as f:
        for line in header:
            f.write(line + '\n')
        for row, word in zip(rows, words):
            f.write('%s\t%s\t%s\n' % (row[0], row[1], word))


if __name__ == '__main__':
    main()
