#!/usr/bin/env python3
"""Screen and sound checks for the player's end-to-end runs.

  player_screen.py wait-picture RAW WIDTH HEIGHT X Y SECONDS
      Takes screenshots of the X root window (xwd) until the area at X, Y
      holds the picture RAW (rows of 32-bit little-endian pixels 0x..RRGGBB,
      as `vxm decode --surface rgb32` writes them) pixel for pixel, or the
      time is up (exit 1, with what the last screenshot held there).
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
    """Width, height and a pixel(x, y) -> 0xRRGGBB function of a ZPixmap xwd dump."""
    header = struct.unpack(">25I", data[:100])
    size, pixmap_format, depth, width, height = header[0], header[2], header[3], header[4], header[5]
    byte_order, bpp, line, ncolors = header[7], header[11], header[12], header[19]
    if pixmap_format != 2 or depth != 24 or bpp not in (24, 32):
        raise SystemExit(f"unexpected screen: format {pixmap_format}, depth {depth}, {bpp} bits per pixel")
    pixels = data[size + ncolors * 12:]
    step = bpp // 8
    order = "little" if byte_order == 0 else "big"

    def pixel(x, y):
        at = y * line + x * step
        return int.from_bytes(pixels[at:at + step], order) & 0xFFFFFF

    return width, height, pixel


def wait_picture(raw_path, width, height, x0, y0, seconds):
    raw = open(raw_path, "rb").read()
    if len(raw) != width * height * 4:
        raise SystemExit(f"{raw_path}: {len(raw)} bytes, not {width} x {height} x 4")
    want = [int.from_bytes(raw[i:i + 4], "little") & 0xFFFFFF for i in range(0, len(raw), 4)]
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
                     if pixel(x0 + x, y0 + y) != want[y * width + x]]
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


def main(argv):
    if len(argv) == 8 and argv[1] == "wait-picture":
        return wait_picture(argv[2], *(int(a) for a in argv[3:7]), float(argv[7]))
    if len(argv) == 3 and argv[1] == "still-y4m":
        return still_y4m(argv[2])
    if len(argv) == 5 and argv[1] == "sound-starts-with":
        return sound_starts_with(argv[2], argv[3], float(argv[4]))
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
