#!/usr/bin/env python3
"""Writes a Pure Data patch that plays one of the benchmark patches with one
copy of the voice per note, for Pd run headless in batch mode:

    pd_patch.py PATCH VOICES SECONDS TONE.wav OUTPUT.pd     (PATCH: R1, R2, R2E)
    pd -nogui -nosound -noprefs -batch -r 44100 OUTPUT.pd

The patch turns DSP on when it has loaded, plays the held chord of
engine_bench (one note a voice) and quits after SECONDS of logical time,
which in batch mode is SECONDS of sound computed as fast as Pd can. The
sampler patches read the sound from TONE.wav (tone.py) into two tables
first. See README.md for where these patches differ from the program's.
"""
import sys

RATE = 44100.0
GATE = 100.0 / 127.0  # the gate value of velocity 100, the envelopes' peak
LOOP_START_MS = 200.0
LOOP_LENGTH_MS = 1500.0


def chord_note(k):
    return 36 + (5 * k) % 64


def note_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


class Patch:
    """Objects in creation order (Pd numbers them so) and their connections."""

    def __init__(self):
        self.lines = ["#N canvas 0 0 900 700 10;"]
        self.count = 0

    def _add(self, kind, text):
        self.lines.append("#X %s %d %d %s;" % (kind, 10 + (self.count % 20) * 40, 10 + (self.count // 20) * 20, text))
        self.count += 1
        return self.count - 1

    def obj(self, text):
        return self._add("obj", text)

    def msg(self, text):
        return self._add("msg", text)

    def connect(self, a, outlet, b, inlet):
        self.lines.append("#X connect %d %d %d %d;" % (a, outlet, b, inlet))

    def text(self):
        return "\n".join(self.lines) + "\n"


def envelope_message(sustain):
    # 10 ms up to the peak, then 300 ms to the sustain level, from 0.
    return "0 \\, %g 10 \\, %g 300 10" % (GATE, sustain * GATE)


def subtractive(p, voices, start, out):
    """R1: per voice two oscillators with the shared 5 Hz, 2 Hz deep vibrato,
    the amplitude envelope, the cutoff envelope opening a resonant low pass;
    the voices summed, panned to the middle, the left through a 12 ms
    interpolating delay, the right through a 23 ms all-pass."""
    lfo = p.obj("osc~ 5")
    depth = p.obj("*~ 2")
    p.connect(lfo, 0, depth, 0)
    total = p.obj("*~ 1")
    for k in range(voices):
        hz = note_hz(chord_note(k))
        freq = p.obj("+~ %g" % hz)
        p.connect(depth, 0, freq, 0)
        # The saw, 0.08 deep: (phase - 0.5) x 0.16.
        saw = p.obj("phasor~")
        p.connect(freq, 0, saw, 0)
        saw_centre = p.obj("-~ 0.5")
        p.connect(saw, 0, saw_centre, 0)
        saw_level = p.obj("*~ 0.16")
        p.connect(saw_centre, 0, saw_level, 0)
        # The pulse, 0.05 deep, high for 70 % of the cycle (width 0.4 of -1 ... 1).
        pulse = p.obj("phasor~")
        p.connect(freq, 0, pulse, 0)
        edge = p.obj("-~ 0.7")
        p.connect(pulse, 0, edge, 0)
        steep = p.obj("*~ -1e+09")
        p.connect(edge, 0, steep, 0)
        square = p.obj("clip~ -0.05 0.05")
        p.connect(steep, 0, square, 0)
        # The mixer is the sum at the amplifier's inlet.
        amp_env = p.obj("vline~")
        p.connect(start, 0, p.msg(envelope_message(0.7)), 0)
        p.connect(p.count - 1, 0, amp_env, 0)
        vca = p.obj("*~")
        p.connect(saw_level, 0, vca, 0)
        p.connect(square, 0, vca, 0)
        p.connect(amp_env, 0, vca, 1)
        cut_env = p.obj("vline~")
        p.connect(start, 0, p.msg(envelope_message(0.3)), 0)
        p.connect(p.count - 1, 0, cut_env, 0)
        cut_depth = p.obj("*~ 2500")
        p.connect(cut_env, 0, cut_depth, 0)
        cutoff = p.obj("+~ %g" % hz)
        p.connect(cut_depth, 0, cutoff, 0)
        # Damping 0.8 (resonance 0.6): Q 1.25.
        filt = p.obj("vcf~ 1.25")
        p.connect(vca, 0, filt, 0)
        p.connect(cutoff, 0, filt, 1)
        p.connect(filt, 1, total, 0)
    # The pan in the middle: gains 1 - 0 and 1 + 0.
    left = p.obj("*~ 1")
    right = p.obj("*~ 1")
    p.connect(total, 0, left, 0)
    p.connect(total, 0, right, 0)
    p.connect(left, 0, p.obj("delwrite~ qvmod 100"), 0)
    delay_time = p.obj("sig~ 12")
    tap = p.obj("delread4~ qvmod")
    p.connect(delay_time, 0, tap, 0)
    p.connect(tap, 0, out, 0)
    # The all-pass: w = in - 0.5 read, out = read + 0.5 w.
    read = p.obj("delread~ qvdiff 23")
    back = p.obj("*~ -0.5")
    p.connect(read, 0, back, 0)
    w = p.obj("+~ 0")
    p.connect(right, 0, w, 0)
    p.connect(back, 0, w, 0)
    p.connect(w, 0, p.obj("delwrite~ qvdiff 100"), 0)
    forward = p.obj("*~ 0.5")
    p.connect(w, 0, forward, 0)
    p.connect(forward, 0, out, 1)
    p.connect(read, 0, out, 1)


def sampler(p, voices, start, out, cubic):
    """R2, R2E: per voice a stereo read of the loop (linear or 4-point), both
    channels times the envelope, the left through the -12 dB stereo amp into
    both outputs."""
    loop_start = LOOP_START_MS * RATE / 1000.0
    loop_length = LOOP_LENGTH_MS * RATE / 1000.0
    gain = 10.0 ** (-12.0 / 20.0)
    for k in range(voices):
        ratio = 2.0 ** ((chord_note(k) - 60) / 12.0)
        phase = p.obj("phasor~ %g" % (ratio * RATE / loop_length))
        span = p.obj("*~ %g" % loop_length)
        p.connect(phase, 0, span, 0)
        # tabread4~ reads points i-1 ... i+2 about index i.
        index = p.obj("+~ %g" % (loop_start + 1))
        p.connect(span, 0, index, 0)
        env = p.obj("vline~")
        p.connect(start, 0, p.msg(envelope_message(0.7)), 0)
        p.connect(p.count - 1, 0, env, 0)
        channels = []
        if cubic:
            for table in ("qvtone_l", "qvtone_r"):
                read = p.obj("tabread4~ %s" % table)
                p.connect(index, 0, read, 0)
                channels.append(read)
        else:
            # a + (b - a) x frac, with a and b the frames at and after the index.
            frac = p.obj("wrap~")
            p.connect(index, 0, frac, 0)
            following = p.obj("+~ 1")
            p.connect(index, 0, following, 0)
            for table in ("qvtone_l", "qvtone_r"):
                a = p.obj("tabread~ %s" % table)
                p.connect(index, 0, a, 0)
                b = p.obj("tabread~ %s" % table)
                p.connect(following, 0, b, 0)
                step = p.obj("-~")
                p.connect(b, 0, step, 0)
                p.connect(a, 0, step, 1)
                part = p.obj("*~")
                p.connect(step, 0, part, 0)
                p.connect(frac, 0, part, 1)
                lerp = p.obj("+~")
                p.connect(part, 0, lerp, 0)
                p.connect(a, 0, lerp, 1)
                channels.append(lerp)
        levelled = []
        for c in channels:
            x = p.obj("*~")
            p.connect(c, 0, x, 0)
            p.connect(env, 0, x, 1)
            levelled.append(x)
        # The right channel is computed and goes no further, as in the program.
        amp_left = p.obj("*~ %g" % gain)
        amp_right = p.obj("*~ %g" % gain)
        p.connect(levelled[0], 0, amp_left, 0)
        p.connect(levelled[0], 0, amp_right, 0)
        p.connect(amp_left, 0, out, 0)
        p.connect(amp_right, 0, out, 1)


def build(patch, voices, seconds, tone):
    p = Patch()
    load = p.obj("loadbang")
    go = p.obj("t b b")
    if patch in ("R2", "R2E"):
        p.obj("table qvtone_l")
        p.obj("table qvtone_r")
        read = p.msg("read -resize %s qvtone_l qvtone_r" % tone)
        files = p.obj("soundfiler")
        p.connect(load, 0, read, 0)
        p.connect(read, 0, files, 0)
        p.connect(files, 0, go, 0)
    else:
        p.connect(load, 0, go, 0)
    # Right outlet first: DSP on and the end scheduled, then the notes.
    dsp = p.msg("\\; pd dsp 1")
    p.connect(go, 1, dsp, 0)
    end = p.obj("delay %g" % (seconds * 1000.0))
    p.connect(go, 1, end, 0)
    p.connect(end, 0, p.msg("\\; pd quit"), 0)
    start = p.obj("t b")
    p.connect(go, 0, start, 0)
    out = p.obj("dac~ 1 2")
    if patch == "R1":
        subtractive(p, voices, start, out)
    else:
        sampler(p, voices, start, out, cubic=(patch == "R2E"))
    return p.text()


def main(argv):
    if len(argv) != 6 or argv[1] not in ("R1", "R2", "R2E"):
        sys.exit("usage: pd_patch.py PATCH VOICES SECONDS TONE.wav OUTPUT.pd   (PATCH: R1, R2, R2E)")
    text = build(argv[1], int(argv[2]), float(argv[3]), argv[4])
    with open(argv[5], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
