#!/usr/bin/env python3
"""Writes a binary OSC score for SuperCollider's scsynth in non-real-time mode
that plays one of the benchmark patches, one synth a note. The SynthDefs are
written byte by byte into the score (/d_recv), so no sclang is needed.

    sc_score.py PATCH VOICES SECONDS TONE.wav OUTPUT.osc    (PATCH: R1, R2, R2E)
    scsynth -o 2 -N OUTPUT.osc _ /dev/null 44100 WAV float

The score loads the sampler patches' sound from TONE.wav (tone.py), starts
the synths at time 0 with the held chord of engine_bench and ends at SECONDS.
See README.md for where these synths differ from the program's patches.
"""
import struct
import sys

RATE = 44100.0
GATE = 100.0 / 127.0
FX_BUS = 16  # a private audio bus: past the 2 outputs and 2 inputs
LFO_BUS = 0  # control bus 0
BUFFER = 0

SCALAR, CONTROL, AUDIO = 0, 1, 2
ADD, SUB, MUL = 0, 1, 2  # BinaryOpUGen operators


def chord_note(k):
    return 36 + (5 * k) % 64


def note_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


# --- SynthDef file format, version 2 -------------------------------------

def pstring(s):
    b = s.encode()
    return struct.pack(">B", len(b)) + b


class Def:
    """A SynthDef graph: UGens in the order they run, inputs as (ugen, output)
    pairs or constants (plain numbers)."""

    def __init__(self, name, params=()):
        self.name = name
        self.params = list(params)  # (name, default)
        self.constants = []
        self.ugens = []
        self.control = None
        if self.params:
            self.control = self.ugen("Control", CONTROL, [], len(self.params))

    def ugen(self, cls, rate, inputs, outputs=1, special=0):
        self.ugens.append((cls, rate, list(inputs), outputs, special))
        index = len(self.ugens) - 1
        if outputs == 1:
            return (index, 0)
        return [(index, k) for k in range(outputs)]

    def param(self, name):
        names = [n for n, _ in self.params]
        return (self.control[0][0], names.index(name)) if len(self.params) > 1 else self.control

    def _input(self, x):
        if isinstance(x, tuple):
            return struct.pack(">ii", x[0], x[1])
        value = float(x)
        if value not in self.constants:
            self.constants.append(value)
        return struct.pack(">ii", -1, self.constants.index(value))

    def rate_of(self, x):
        return self.ugens[x[0]][1] if isinstance(x, tuple) else SCALAR

    def binop(self, op, a, b):
        rate = max(self.rate_of(a), self.rate_of(b))
        return self.ugen("BinaryOpUGen", rate, [a, b], 1, op)

    def muladd(self, x, mul, add):
        return self.ugen("MulAdd", self.rate_of(x), [x, mul, add])

    def encode(self):
        body = b""
        for cls, rate, inputs, outputs, special in self.ugens:
            body += pstring(cls) + struct.pack(">biih", rate, len(inputs), outputs, special)
            for x in inputs:
                body += self._input(x)
            body += struct.pack(">" + "b" * outputs, *([rate] * outputs))
        out = pstring(self.name)
        out += struct.pack(">i", len(self.constants)) + b"".join(struct.pack(">f", c) for c in self.constants)
        out += struct.pack(">i", len(self.params)) + b"".join(struct.pack(">f", v) for _, v in self.params)
        out += struct.pack(">i", len(self.params))
        for k, (n, _) in enumerate(self.params):
            out += pstring(n) + struct.pack(">i", k)
        out += struct.pack(">i", len(self.ugens)) + body + struct.pack(">h", 0)
        return out


def synthdef_file(defs):
    return b"SCgf" + struct.pack(">ih", 2, len(defs)) + b"".join(d.encode() for d in defs)


def adsr(sustain):
    """Env.adsr(0.01, 0.3, sustain, 0.4, peak GATE, curve -4) as EnvGen's
    envelope inputs: start level, stages, release node, loop node, then
    level, time, shape (5: curve), curve for each stage."""
    stages = [(GATE, 0.01), (sustain * GATE, 0.3), (0.0, 0.4)]
    inputs = [0.0, len(stages), 2, -99]
    for level, time in stages:
        inputs += [level, time, 5, -4]
    return inputs


def envgen(d, rate, sustain):
    # gate 1 (held), level scale 1, bias 0, time scale 1, done action 0.
    return d.ugen("EnvGen", rate, [1, 1, 0, 1, 0] + adsr(sustain))


def lfo_def():
    """The vibrato, one for all voices: a 5 Hz sine 2 Hz deep at the control
    rate onto a control bus."""
    d = Def("qv_lfo")
    sine = d.ugen("SinOsc", CONTROL, [5, 0])
    deep = d.binop(MUL, sine, 2)
    d.ugen("Out", CONTROL, [LFO_BUS, deep], 0)
    return d


def voice_def():
    """R1's voice: saw and pulse with the vibrato, the mixer, the amplitude
    envelope, the cutoff envelope opening a resonant low pass, onto the
    effects bus."""
    d = Def("qv_voice", [("freq", 440.0)])
    freq = d.param("freq")
    vibrato = d.ugen("In", CONTROL, [LFO_BUS])
    f = d.binop(ADD, freq, vibrato)
    saw = d.ugen("LFSaw", AUDIO, [f, 0])
    # LFPulse is 0 ... 1, high for `width` of the cycle: 0.05 deep about 0.
    pulse = d.ugen("LFPulse", AUDIO, [f, 0, 0.7])
    pulse_level = d.muladd(pulse, 0.1, -0.05)
    mix = d.muladd(saw, 0.08, pulse_level)
    amp = envgen(d, AUDIO, 0.7)
    vca = d.binop(MUL, mix, amp)
    cut_env = envgen(d, CONTROL, 0.3)
    cutoff = d.muladd(cut_env, 2500, freq)
    # Damping 0.8 (resonance 0.6): the reciprocal of Q is 0.8.
    lp = d.ugen("RLPF", AUDIO, [vca, cutoff, 0.8])
    d.ugen("Out", AUDIO, [FX_BUS, lp], 0)
    return d


def effects_def():
    """The voices' sum panned to the middle; the left through a 12 ms
    interpolating delay, the right through a 23 ms all-pass of gain 0.5
    (decay time 0.023 x log(0.001) / log(0.5))."""
    d = Def("qv_effects")
    x = d.ugen("In", AUDIO, [FX_BUS])
    left, right = d.ugen("Pan2", AUDIO, [x, 0, 1], 2)
    delayed = d.ugen("DelayL", AUDIO, [left, 0.1, 0.012])
    diffused = d.ugen("AllpassN", AUDIO, [right, 0.05, 0.023, 0.2292])
    d.ugen("Out", AUDIO, [0, delayed, diffused], 0)
    return d


def sampler_def(interpolation):
    """R2's and R2E's voice: the stereo sound read around the loop (200 ms
    for 1500 ms) at the note's rate, linear (2) or cubic (4), both channels
    times the envelope, the left through the -12 dB stereo amp into both
    outputs."""
    d = Def("qv_sampler", [("rate", 1.0)])
    rate = d.param("rate")
    start = 200.0 * RATE / 1000.0
    end = start + 1500.0 * RATE / 1000.0
    phase = d.ugen("Phasor", AUDIO, [0, rate, start, end, start])
    left, right = d.ugen("BufRd", AUDIO, [BUFFER, phase, 1, interpolation], 2)
    env = envgen(d, AUDIO, 0.7)
    l = d.binop(MUL, left, env)
    d.binop(MUL, right, env)  # computed and kept nowhere, as in the program
    gain = 10.0 ** (-12.0 / 20.0)
    out_left = d.binop(MUL, l, gain)
    out_right = d.binop(MUL, l, gain)
    d.ugen("Out", AUDIO, [0, out_left, out_right], 0)
    return d


# --- OSC ------------------------------------------------------------------

def osc_string(s):
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def osc_message(address, *args):
    tags = ","
    data = b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        elif isinstance(a, str):
            tags += "s"
            data += osc_string(a)
        elif isinstance(a, int):
            tags += "i"
            data += struct.pack(">i", a)
        else:
            tags += "f"
            data += struct.pack(">f", a)
    return osc_string(address) + osc_string(tags) + data


def bundle(seconds, messages):
    whole = int(seconds)
    fraction = int((seconds - whole) * (1 << 32))
    out = osc_string("#bundle") + struct.pack(">II", whole, fraction)
    for m in messages:
        out += struct.pack(">i", len(m)) + m
    return struct.pack(">i", len(out)) + out


def score(patch, voices, seconds, tone):
    at_start = []
    if patch == "R1":
        defs = [lfo_def(), voice_def(), effects_def()]
    else:
        defs = [sampler_def(2 if patch == "R2" else 4)]
        at_start.append(osc_message("/b_allocRead", BUFFER, tone))
    at_start.insert(0, osc_message("/d_recv", synthdef_file(defs)))
    node = 1000
    # Each synth at the tail of the root group: the LFO, the voices, the effects.
    if patch == "R1":
        at_start.append(osc_message("/s_new", "qv_lfo", node, 1, 0))
        node += 1
    for k in range(voices):
        note = chord_note(k)
        if patch == "R1":
            at_start.append(osc_message("/s_new", "qv_voice", node, 1, 0, "freq", note_hz(note)))
        else:
            at_start.append(osc_message("/s_new", "qv_sampler", node, 1, 0, "rate", 2.0 ** ((note - 60) / 12.0)))
        node += 1
    if patch == "R1":
        at_start.append(osc_message("/s_new", "qv_effects", node, 1, 0))
    # The score ends with its last command.
    return bundle(0.0, at_start) + bundle(seconds, [osc_message("/c_set", 1, 0.0)])


def main(argv):
    if len(argv) != 6 or argv[1] not in ("R1", "R2", "R2E"):
        sys.exit("usage: sc_score.py PATCH VOICES SECONDS TONE.wav OUTPUT.osc   (PATCH: R1, R2, R2E)")
    data = score(argv[1], int(argv[2]), float(argv[3]), argv[4])
    with open(argv[5], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv)
