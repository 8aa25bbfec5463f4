#!/usr/bin/env python3
"""Writes the sampler patches' sound as a 16-bit stereo WAV at 44.1 kHz (the
sample format every player reads, the engine included):
two seconds of a tone at middle C, six partials with a 3 Hz tremolo, the
right channel 0.3 % sharp (the sound engine_bench makes in memory). Pd's
and scsynth's samplers read it; the file is made in a scratch folder.

    tone.py OUTPUT.wav
"""
import math
import struct
import sys

RATE = 44100
FRAMES = 2 * RATE


def samples(channel):
    hz = 261.6256 * (1.0 if channel == 0 else 1.003)
    out = []
    for i in range(FRAMES):
        t = i / RATE
        v = sum(math.sin(2.0 * math.pi * hz * k * t) / k for k in range(1, 7))
        v *= 0.25 * (0.8 + 0.2 * math.sin(2.0 * math.pi * 3.0 * t))
        out.append(v)
    return out


def pcm16(v):
    return max(-32768, min(32767, int(round(v * 32768.0))))


def write(path):
    left, right = samples(0), samples(1)
    data = bytearray()
    for l, r in zip(left, right):
        data += struct.pack("<hh", pcm16(l), pcm16(r))
    fmt = struct.pack("<HHIIHH", 1, 2, RATE, RATE * 4, 4, 16)  # PCM, stereo
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + bytes(data))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: tone.py OUTPUT.wav")
    write(sys.argv[1])
