#!/usr/bin/env python3
"""Screen and sound checks for the player's end-to-end runs.

  player_screen.py wait-picture RAW WIDTH HEIGHT X Y SECONDS [TOLERANCE]
      Takes screenshots of the X root window (xwd) until the area at X, Y
      holds the picture RAW pixel for pixel, or the time is up (exit 1, with
      what the last screenshot held there). RAW holds rows of little-endian
      pixels as `vxm decode` writes them: 32-bit 0x..RRGGBB (--surface
      rgb32) for a screen of depth 24, 16-bit RGB565 (--surface rgb565) for
      one of depth 16. TOLERANCE (depth 24 only) lets each colour channel
      differ by that much.
  player_screen.py widen-555 IN.raw OUT.raw
      Rewrites 16-bit 5:5:5 pixels as a 5:6:5 screen shows them when the
      desktop widens them (green's top bit repeated below).
  player_screen.py still-y4m OUT.y4m
      Writes 3 s of one 64 x 48 picture (gradients in every plane) at 10
      frames per second.
  player_screen.py sound-starts-with CAPTURE WAV SECONDS
      The captured device bytes, from the first sample frame that is not
      silence, equal the WAV's sample bytes from its first sample frame that
      is not silence, for SECONDS of sound.
"""
import struct
import subprocess
import sys
import time


def read_xwd(data):
    """Width, height and a pixel(x, y) function of a ZPixmap xwd dump: 0xRRGGBB at
    depth 24, the RGB565 value at depth 16."""
    header = struct.unpack(">25I", data[:100])
    size, pixmap_format, depth, width, height = header[0], header[2], header[3], header[4], header[5]
    byte_order, bpp, line, ncolors = header[7], header[11], header[12], header[19]
    if pixmap_format != 2 or (depth, bpp) not in ((24, 24), (24, 32), (16, 16)):
        raise SystemExit(f"unexpected screen: format {pixmap_format}, depth {depth}, {bpp} bits per pixel")
    pixels = data[size + ncolors * 12:]
    step = bpp // 8
    order = "little" if byte_order == 0 else "big"

    def pixel(x, y):
        at = y * line + x * step
        return int.from_bytes(pixels[at:at + step], order) & (0xFFFFFF if depth == 24 else 0xFFFF)

    return width, height, pixel


def close(a, b, tolerance):
    return all(abs(((a >> s) & 0xFF) - ((b >> s) & 0xFF)) <= tolerance for s in (0, 8, 16))


def wait_picture(raw_path, width, height, x0, y0, seconds, tolerance=0):
    raw = open(raw_path, "rb").read()
    step = len(raw) // max(1, width * height)
    if step not in (2, 4) or len(raw) != width * height * step:
        raise SystemExit(f"{raw_path}: {len(raw)} bytes, not {width} x {height} x 4 or 2")
    mask = 0xFFFFFF if step == 4 else 0xFFFF
    want = [int.from_bytes(raw[i:i + step], "little") & mask for i in range(0, len(raw), step)]
    deadline = time.monotonic() + seconds
    last = "no screenshot"
    while True:
        shot = subprocess.run(["xwd", "-root", "-silent"], capture_output=True)
        if shot.returncode != 0:
            # The screen can refuse a dump while windows change; try again.
            last = "xwd failed: " + shot.stderr.decode(errors="replace").strip()
        else:
            screen_width, screen_height, pixel = read_xwd(shot.stdout)
            if x0 + width > screen_width or y0 + height > screen_height:
                raise SystemExit(f"the area {x0},{y0} {width}x{height} lies off the screen")
            wrong = [(x, y) for y in range(height) for x in range(width)
                     if not close(pixel(x0 + x, y0 + y), want[y * width + x], tolerance)]
            if not wrong:
                return 0
            x, y = wrong[0]
            last = (f"{len(wrong)} of {width * height} pixels differ; first at {x},{y}: "
                    f"{pixel(x0 + x, y0 + y):06x}, expected {want[y * width + x]:06x}")
        if time.monotonic() > deadline:
            print(f"the picture never appeared at {x0},{y0}: {last}")
            return 1
        time.sleep(0.1)


def wav_samples(path):
    """The sample bytes and the block size (bytes per sample frame) of a PCM WAV file."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path} is not a WAV file")
    at, block, rate, samples = 12, 0, 0, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            _, channels, rate, _, block, bits = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if samples is None or block == 0:
        raise SystemExit(f"{path} has no format or no data")
    return samples, block, rate, bits


def first_sound(data, block, silence):
    """Offset of the first sample frame holding a byte other than silence."""
    for at in range(0, len(data) - block + 1, block):
        if any(b != silence for b in data[at:at + block]):
            return at
    return None


def sound_starts_with(capture_path, wav_path, seconds):
    track, block, rate, bits = wav_samples(wav_path)
    captured = open(capture_path, "rb").read()
    silence = 0 if bits == 16 else 0x80
    length = int(rate * seconds) * block
    t0, c0 = first_sound(track, block, silence), first_sound(captured, block, silence)
    if t0 is None or c0 is None:
        print(f"silence only: track sound at {t0}, captured sound at {c0}")
        return 1
    want, got = track[t0:t0 + length], captured[c0:c0 + length]
    if len(want) < length:
        raise SystemExit(f"the track holds less than {seconds} s of sound")
    if got != want:
        diff = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        print(f"captured {len(got)} of {length} bytes after {c0} bytes of silence; first difference at byte {diff}")
        return 1
    return 0


def still_y4m(path):
    width, height, frames = 64, 48, 30
    y = bytes(16 + (x * 3 + r * 2) % 220 for r in range(height) for x in range(width))
    u = bytes((40 + x * 5) % 256 for r in range(height // 2) for x in range(width // 2))
    v = bytes((200 - r * 6) % 256 for r in range(height // 2) for x in range(width // 2))
    with open(path, "wb") as out:
        out.write(b"YUV4MPEG2 W64 H48 F10:1 Ip A1:1 C420jpeg\n")
        for _ in range(frames):
            out.write(b"FRAME\n" + y + u + v)
    return 0


def widen_555(in_path, out_path):
    raw = open(in_path, "rb").read()
    out = bytearray()
    for i in range(0, len(raw) - 1, 2):
        p = int.from_bytes(raw[i:i + 2], "little")
        r, g, b = (p >> 10) & 31, (p >> 5) & 31, p & 31
        out += ((r << 11) | (((g << 1) | (g >> 4)) << 5) | b).to_bytes(2, "little")
    open(out_path, "wb").write(out)
    return 0


def main(argv):
    if len(argv) in (8, 9) and argv[1] == "wait-picture":
        tolerance = int(argv[8]) if len(argv) == 9 else 0
        return wait_picture(argv[2], *(int(a) for a in argv[3:7]), float(argv[7]), tolerance)
    if len(argv) == 4 and argv[1] == "widen-555":
        return widen_555(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "still-y4m":
        return still_y4m(argv[2])
    if len(argv) == 5 and argv[1] == "sound-starts-with":
        return sound_starts_with(argv[2], argv[3], float(argv[4]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
