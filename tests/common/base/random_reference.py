#!/usr/bin/env python3
"""Reference MT19937 draws from the Python standard library, for the random
generator's test.

Usage: random_reference.py STATE_FILE COUNT

STATE_FILE holds 624 state words (decimal, whitespace-separated). They are
installed with random.setstate as a state that twists before its first output
(position 624), as the generator under test does, and COUNT 32-bit draws are
printed one per line.
"""
import random
import sys

words = [int(w) for w in open(sys.argv[1]).read().split()]
if len(words) != 624:
    sys.exit("need 624 state words, got %d" % len(words))
random.setstate((3, tuple(words) + (624,), None))
count = int(sys.argv[2])
sys.stdout.write("\n".join(str(random.getrandbits(32)) for _ in range(count)) + "\n")
