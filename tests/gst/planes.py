#!/usr/bin/env python3
"""Compares raw pictures: planes.py W H GOT.yuv WANT.yuv [gst|tight|alpha]

GOT is I420 as GStreamer lays it out (gst: rows padded to 4 bytes, the luma
plane to an even number of rows) or tight
planes; WANT is what vxm decode writes (tight Y, U, V, and A for 'alpha').
Prints the frame count; exits 1 at the first difference."""
import sys

w, h = int(sys.argv[1]), int(sys.argv[2])
got, want = open(sys.argv[3], 'rb').read(), open(sys.argv[4], 'rb').read()
layout = sys.argv[5] if len(sys.argv) > 5 else 'gst'
cw, ch = (w + 1) // 2, (h + 1) // 2
pad = (lambda n: (n + 3) // 4 * 4) if layout == 'gst' else (lambda n: n)
planes = [(w, h), (cw, ch), (cw, ch)]
rows = [2 * ch if layout == 'gst' else h, ch, ch]
got_frame = sum(pad(pw) * r for (pw, _), r in zip(planes, rows))
want_frame = sum(pw * ph for pw, ph in planes) + (w * h if layout == 'alpha' else 0)
if len(got) % got_frame or len(want) % want_frame or len(got) // got_frame != len(want) // want_frame:
    sys.exit('frame counts differ: %d bytes vs %d bytes' % (len(got), len(want)))
for f in range(len(got) // got_frame):
    g, v = f * got_frame, f * want_frame
    for p, (pw, ph) in enumerate(planes):
        for row in range(ph):
            if got[g + row * pad(pw):g + row * pad(pw) + pw] != want[v + row * pw:v + row * pw + pw]:
                sys.exit('frame %d plane %d row %d differs' % (f + 1, p, row))
        g += pad(pw) * rows[p]
        v += pw * ph
print('%d frames equal' % (len(got) // got_frame))
