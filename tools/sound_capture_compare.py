#!/usr/bin/env python3
# Does a recording of the sound server's output hold a track, as it stands,
# after the recording's leading silence? Both are 16-bit stereo PCM, raw or
# WAV (the data chunk is used). The track is cut into 10 ms blocks, and each
# block is looked for byte for byte in the recording, in order.
# Prints what it found; exits 0 when at least MIN_PERCENT of the blocks were
# found in order (default 100).
# Usage: sound_capture_compare.py TRACK RECORDING [MIN_PERCENT]
import sys


def pcm(path):
    data = open(path, 'rb').read()
    if data[:4] == b'RIFF':
        at = data.find(b'data', 12)
        size = int.from_bytes(data[at + 4:at + 8], 'little')
        data = data[at + 8:at + 8 + size]
    return data[:len(data) // 4 * 4]


track, recording = pcm(sys.argv[1]), pcm(sys.argv[2])
minimum = float(sys.argv[3]) if len(sys.argv) > 3 else 100.0
block = 1764
# The track's leading silence is no part of the comparison either.
first = next((i for i in range(0, len(track), 4) if track[i:i + 4] != b'\0\0\0\0'), len(track))
blocks = range(first, len(track) - block + 1, block)
found = 0
at = 0
start = None
shifts = 0
expected = None
for i in blocks:
    p = recording.find(track[i:i + block], at)
    while p >= 0 and p % 4:
        p = recording.find(track[i:i + block], p + 1)
    if p < 0:
        continue
    if start is None:
        start = p
    elif p != expected:
        shifts += 1
    found += 1
    at = p + block
    expected = at
total = len(blocks)
percent = 100.0 * found / total if total else 0.0
silent = start is not None and recording[:start].count(0) == start
print(f"{found} of {total} blocks of 10 ms found byte for byte in order ({percent:.1f} %), "
      f"{shifts} discontinuities, track from {start // 4 / 44.1 if start is not None else -1:.0f} ms "
      f"of the recording, silent before: {'yes' if silent else 'no'}")
sys.exit(0 if total and percent >= minimum else 1)
