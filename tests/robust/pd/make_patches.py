"""Writes the robustness patches beside this script (values.pd, memory.pd,
lifetime.pd, oom.pd). The .pd files are what the tests run; edit this and
run it again rather than editing them by hand. @NAME@ placeholders are
filled in by run_pd.sh."""
import os
OUT = os.path.dirname(os.path.abspath(__file__))

def esc(text):
    return text.replace('$', '\\$').replace(';', '\\;').replace(',', '\\,')

class Canvas:
    def __init__(self, name=None):
        self.lines = []
        self.count = 0
        self.name = name
        self.x = 10; self.y = 10
    def _pos(self):
        p = (self.x, self.y)
        self.y += 30
        if self.y > 3000:
            self.y = 10; self.x += 300
        return p
    def obj(self, text):
        x, y = self._pos()
        self.lines.append(f'#X obj {x} {y} {text};')
        self.count += 1
        return self.count - 1
    def msg(self, text):
        x, y = self._pos()
        self.lines.append(f'#X msg {x} {y} {esc(text)};')
        self.count += 1
        return self.count - 1
    def comment(self, text):
        x, y = self._pos()
        self.lines.append(f'#X text {x} {y} {esc(text)};')
        self.count += 1
        return self.count - 1
    def sub(self, sub):
        x, y = self._pos()
        self.lines.append(f'#N canvas 0 0 450 300 {sub.name} 0;')
        self.lines.extend(sub.lines)
        self.lines.append(f'#X restore {x} {y} pd {sub.name};')
        self.count += 1
        return self.count - 1
    def connect(self, a, ao, b, bi):
        self.conns.append(f'#X connect {a} {ao} {b} {bi};')
    def text(self):
        return '\n'.join(['#N canvas 0 0 800 600 12;'] + self.lines + self.conns) + '\n'

def fix(c):
    c.conns = []
    return c

def sends(*pairs):
    """semicolon message: each item 'receiver message' """
    return ''.join('; ' + p + ' ' for p in pairs).rstrip()

def sequence(c, start, steps):
    """steps: list of (delay_before_in_samples, message_text or callable(c)->node index).
    start: (node, outlet). Returns the last trigger node."""
    prev = start
    for delay, what in steps:
        if delay != 0:
            d = c.obj(f'delay {delay} 1 samp')
            c.connect(prev[0], prev[1], d, 0)
            prev = (d, 0)
        t = c.obj('t b b')
        c.connect(prev[0], prev[1], t, 0)
        if isinstance(what, str):
            m = c.msg(what)
            c.connect(t, 1, m, 0)
        else:
            n = what
            c.connect(t, 1, n, 0)
        prev = (t, 0)
    return prev

def linger(c, entry):
    """After the recording stops: DSP off, then half a second of wall-clock time
    for writesf~'s thread to write the file out, then quit."""
    off = c.msg(sends('pd dsp 0'))
    c.connect(entry[0], entry[1], off, 0)
    t = c.obj('t b b')
    c.connect(entry[0], entry[1], t, 0)
    rt = c.obj('realtime')
    c.connect(t, 1, rt, 0)
    d = c.obj('delay 1')
    c.connect(t, 0, d, 0)
    t2 = c.obj('t b')
    c.connect(d, 0, t2, 0)
    c.connect(t2, 0, rt, 1)
    mo = c.obj('moses @LINGER@')
    c.connect(rt, 0, mo, 0)
    c.connect(mo, 0, d, 0)
    q = c.msg(sends('pd quit'))
    c.connect(mo, 1, q, 0)

NAMES = ['bandwidth', 'damp', 'decay', 'diff', 'predelay', 'wet']

def settings(recv, bw, damp, decay, diff, pre, wet):
    v = [bw, damp, decay, diff, pre, wet]
    return [f'{recv} {n} {x}' for n, x in zip(NAMES, v)]

NORMAL = settings('robust-vq', 0.9, 0.5, 0.9, 0.7, 10, 0.5)
STABLE = settings('robust-vq', 0.6, 0.2, 0.2, 0.5, 20, 0.7)
WET = settings('robust-vq', 0.9, 0.5, 0.9, 0.7, 10, 1)

def nan_maker(c, out_targets):
    """bang in -> NaN (inf - inf) into each (node, inlet) of out_targets. Returns the entry node."""
    entry = c.msg('1e+39')
    t = c.obj('t f f')
    minus = c.obj('-')
    c.connect(entry, 0, t, 0)
    c.connect(t, 1, minus, 1)
    c.connect(t, 0, minus, 0)
    fan = c.obj('t ' + ' '.join(['f'] * len(out_targets)))
    c.connect(minus, 0, fan, 0)
    for i, (node, inlet) in enumerate(out_targets):
        c.connect(fan, i, node, inlet)
    return entry

def header_comment(c, lines):
    for l in lines:
        c.comment(l)

def common(c, wavname, left_input):
    """velquist~ with its receivers, inputs and recorder. Returns the velquist node."""
    vq = c.obj('velquist~')
    r = c.obj('r robust-vq')
    c.connect(r, 0, vq, 0)
    ws = c.obj('writesf~ 2')
    c.connect(vq, 0, ws, 0)
    c.connect(vq, 1, ws, 1)
    rr = c.obj('r robust-rec')
    c.connect(rr, 0, ws, 0)
    pr = c.obj('print robust')
    rp = c.obj('r robust-print')
    c.connect(rp, 0, pr, 0)
    return vq

# ---------------------------------------------------------------- values.pd
def values():
    c = fix(Canvas())
    header_comment(c, ['Every kind of value in every message to velquist~, hostile input values at the inlets,',
                       'and hundreds of messages within one block. The outputs are recorded to values.wav.'])
    vq = common(c, 'values.wav', None)
    noise = c.obj('noise~')
    gain = c.obj('*~ 0.5')
    c.connect(noise, 0, gain, 0)
    rg = c.obj('r robust-gain')
    c.connect(rg, 0, gain, 1)
    sig = c.obj('sig~ 0')
    rs = c.obj('r robust-sig')
    c.connect(rs, 0, sig, 0)
    add = c.obj('+~')
    c.connect(gain, 0, add, 0)
    c.connect(sig, 0, add, 1)
    c.connect(add, 0, vq, 1)
    # NaN, made in the patch as inf - inf, where the steps ask for it
    rn = c.obj('r robust-nan')
    route = c.obj('route params input pdsr pdbs')
    c.connect(rn, 0, route, 0)
    pmsgs = [c.msg(f'{n} $1') for n in NAMES]
    for m in pmsgs:
        c.connect(m, 0, vq, 0)
    e = nan_maker(c, [(m, 0) for m in pmsgs])
    c.connect(route, 0, e, 0)
    e = nan_maker(c, [(vq, 0), (sig, 0)])
    c.connect(route, 1, e, 0)
    m_sr = c.msg('pdsr $1')
    c.connect(m_sr, 0, vq, 0)
    e = nan_maker(c, [(m_sr, 0)])
    c.connect(route, 2, e, 0)
    m_bs = c.msg('pdbs $1')
    c.connect(m_bs, 0, vq, 0)
    e = nan_maker(c, [(m_bs, 0)])
    c.connect(route, 3, e, 0)
    # a burst: 100 rounds of six parameter messages with random values
    rb = c.obj('r robust-burst')
    count = c.msg('100')
    c.connect(rb, 0, count, 0)
    until = c.obj('until')
    c.connect(count, 0, until, 0)
    rnd = c.obj('random 1000')
    c.connect(until, 0, rnd, 0)
    sub = c.obj('- 100')
    c.connect(rnd, 0, sub, 0)
    div = c.obj('/ 800')
    c.connect(sub, 0, div, 0)
    fan = c.obj('t f f f f f f')
    c.connect(div, 0, fan, 0)
    mul = c.obj('* 300')
    for i, n in enumerate(NAMES):
        m = c.msg(f'{n} $1')
        if n == 'predelay':
            c.connect(fan, i, mul, 0)
            c.connect(mul, 0, m, 0)
        else:
            c.connect(fan, i, m, 0)
        c.connect(m, 0, vq, 0)

    hostile = ['0', '-1', '1e+39', '-1e+39', '1e-30', '3.4e+38', '1e-45', 'foo', '', '0.5 7 8']
    steps = []
    steps.append((0, sends('pd dsp 1', 'robust-rec open -bytes 4 values.wav', 'robust-rec start',
                           'robust-vq bang', *NORMAL)))
    for n in NAMES:
        steps.append((640, sends(*[f'robust-vq {n} {v}'.rstrip() for v in hostile], *NORMAL)))
    steps.append((640, sends('robust-vq Decay 0.5', 'robust-vq foo 1', 'robust-vq symbol foo',
                             'robust-vq list 1 2', 'robust-vq 0', 'robust-vq pdset a b', 'robust-vq pdset 1 2',
                             'robust-vq pdset', 'robust-vq pdsr', 'robust-vq pdsr foo', 'robust-vq pdbs bar',
                             'robust-vq bang', 'robust-vq reset', *NORMAL)))
    steps.append((640, sends('robust-nan params')))
    # NaN left every parameter but bandwidth at its top: the tank grows
    steps.append((640, sends('robust-vq bandwidth 0.9')))
    steps.append((4416, sends(*NORMAL)))
    for i in range(20):
        steps.append((64, sends('robust-burst bang')))
    steps.append((64, sends(*NORMAL)))
    for inputs in (['robust-vq 1e+39'], ['robust-vq -1e+39'], ['robust-nan input'],
                   ['robust-vq 1e+30', 'robust-sig -1e+30'], ['robust-vq 1e-30', 'robust-sig 1e-45'],
                   ['robust-vq 0', 'robust-sig 1e+39'], ['robust-vq 3.4e+38', 'robust-sig -3.4e+38']):
        steps.append((1280, sends(*inputs)))
    steps.append((1280, sends('robust-vq 0', 'robust-sig 0')))
    for v in ['0', '-1', '1e+39', '-1e+39', '1e-30', '3.4e+38', '64.5', '128.9', 'foo', '']:
        steps.append((64, sends(f'robust-vq pdbs {v}'.rstrip(), *NORMAL)))
    steps.append((64, sends('robust-nan pdbs')))
    steps.append((64, sends('robust-vq pdbs 64', *NORMAL)))
    for v in ['0', '-1', '1e-30', '1e-45', '-1e+39', '-3.4e+38', '1', '100', '22050', '96000', '44100', '44100']:
        steps.append((1280, sends(f'robust-vq pdsr {v}', *NORMAL, 'robust-vq bang')))
    steps.append((1280, sends('robust-nan pdsr')))
    steps.append((64, sends(*NORMAL, 'robust-vq bang')))
    # the end: a rebuilt reverb driven hard, then its tail left to die away
    steps.append((1280, sends('robust-vq pdsr 44100', *NORMAL, 'robust-gain 0.5')))
    steps.append((1280, sends('robust-nan input')))
    steps.append((1280, sends('robust-vq 0', 'robust-sig 0', 'robust-vq decay 1', 'robust-vq damp 1',
                              'robust-vq diff 1')))
    steps.append((4416, sends('robust-vq 1e+30')))
    steps.append((640, sends('robust-vq 0', *STABLE, 'robust-gain 0')))
    steps.append(('@SETTLE@', sends('robust-rec stop', 'robust-print done')))
    lb = c.obj('loadbang')
    linger(c, sequence(c, (lb, 0), steps))
    return c.text()

# ---------------------------------------------------------------- memory.pd
def memory():
    c = fix(Canvas())
    header_comment(c, ['Sample rates whose lines cannot have their length: the reverb falls silent where memory',
                       'is missing and comes back at 44100. The outputs are recorded to memory.wav.'])
    vq = common(c, 'memory.wav', None)
    osc = c.obj('osc~ 220')
    g = c.obj('*~ 0.5')
    c.connect(osc, 0, g, 0)
    c.connect(g, 0, vq, 0)
    c.connect(g, 0, vq, 1)
    steps = [
        (0, sends('pd dsp 1', 'robust-rec open -bytes 4 memory.wav', 'robust-rec start',
                  'robust-vq pdsr 4e+07', *WET, 'robust-vq bang', 'robust-vq reset', *WET)),
        (44096, sends('robust-vq pdsr 44100', *WET)),
        (44096, sends('robust-vq pdsr 3.4e+38', *WET)),
        (22080, sends('robust-vq pdsr 1e+39', *WET, 'robust-vq bang')),
        (22080, sends('robust-vq pdsr 44100', *WET)),
        (44096, sends('robust-rec stop', 'robust-print done')),
    ]
    lb = c.obj('loadbang')
    linger(c, sequence(c, (lb, 0), steps))
    return c.text()

# ---------------------------------------------------------------- lifetime.pd
def loop(c, entry, count_text, body_entry, done_target):
    """entry: (node, outlet) that starts the loop; body_entry: node whose inlet 0 gets the
    counter value each round (one round per block); done_target: (node, inlet) banged at the end."""
    t = c.obj('t b b')
    c.connect(entry[0], entry[1], t, 0)
    zero = c.msg('0')
    cnt = c.obj('f')
    c.connect(t, 1, zero, 0)
    c.connect(zero, 0, cnt, 1)
    tick = c.obj('delay 64 1 samp')
    c.connect(t, 0, tick, 0)
    c.connect(tick, 0, cnt, 0)
    tv = c.obj('t f f')
    c.connect(cnt, 0, tv, 0)
    c.connect(tv, 1, body_entry, 0)
    inc = c.obj('+ 1')
    c.connect(tv, 0, inc, 0)
    t2 = c.obj('t f f')
    c.connect(inc, 0, t2, 0)
    c.connect(t2, 1, cnt, 1)
    cmp = c.obj(f'< {count_text}')
    c.connect(t2, 0, cmp, 0)
    sel = c.obj('sel 1 0')
    c.connect(cmp, 0, sel, 0)
    c.connect(sel, 0, tick, 0)
    c.connect(sel, 1, done_target[0], done_target[1])

def lifetime():
    c = fix(Canvas())
    header_comment(c, ['One velquist~ rebuilt at alternating sample rates once per block, then boxes made and',
                       'deleted by dynamic patching once per block, all while DSP runs.'])
    vq = common(c, 'lifetime.wav', None)
    noise = c.obj('noise~')
    g = c.obj('*~ 0.3')
    c.connect(noise, 0, g, 0)
    c.connect(g, 0, vq, 0)
    c.connect(g, 0, vq, 1)
    cyc = Canvas('robust-cycle')
    cyc.conns = []
    c.sub(cyc)
    # rebuild body
    body = c.obj('t b f')
    mod = c.obj('mod 3')
    c.connect(body, 1, mod, 0)
    sel = c.obj('sel 0 1 2')
    c.connect(mod, 0, sel, 0)
    for i, rate in enumerate(['44100', '48000', '96000']):
        m = c.msg(f'pdsr {rate}')
        c.connect(sel, i, m, 0)
        c.connect(m, 0, vq, 0)
    s = c.msg(sends(*NORMAL))
    c.connect(body, 0, s, 0)
    # cycle body
    cbody = c.obj('t b')
    dyn = c.msg(sends('pd-robust-cycle clear', 'pd-robust-cycle obj 10 10 noise~',
                      'pd-robust-cycle obj 10 40 velquist~', 'pd-robust-cycle obj 10 70 r robust-dyn',
                      'pd-robust-cycle connect 0 0 1 0', 'pd-robust-cycle connect 0 0 1 1',
                      'pd-robust-cycle connect 2 0 1 0',
                      *[x.replace('robust-vq', 'robust-dyn') for x in NORMAL], 'robust-dyn pdsr 48000',
                      *[x.replace('robust-vq', 'robust-dyn') for x in NORMAL]))
    c.connect(cbody, 0, dyn, 0)
    lb = c.obj('loadbang')
    first = c.msg(sends('pd dsp 1', 'robust-rec open -bytes 4 lifetime.wav', 'robust-rec start', *NORMAL))
    c.connect(lb, 0, first, 0)
    # rebuilds, then cycles, then the end
    after_rebuilds = c.obj('t b')
    loop(c, (lb, 0), '@REBUILDS@', body, (after_rebuilds, 0))
    after_cycles = c.obj('t b')
    loop(c, (after_rebuilds, 0), '@CYCLES@', cbody, (after_cycles, 0))
    end = c.msg(sends('pd-robust-cycle clear', 'robust-rec stop', 'robust-print done'))
    c.connect(after_cycles, 0, end, 0)
    linger(c, (after_cycles, 0))
    return c.text()

# ---------------------------------------------------------------- oom.pd
def oom():
    c = fix(Canvas())
    header_comment(c, ['Run with an allocation of the object made to fail: at creation, or at the first or',
                       'second rebuild. The box must keep going; the third rebuild gives a whole reverb.'])
    vq = common(c, 'oom.wav', None)
    osc = c.obj('osc~ 220')
    g = c.obj('*~ 0.5')
    c.connect(osc, 0, g, 0)
    c.connect(g, 0, vq, 0)
    c.connect(g, 0, vq, 1)
    steps = [
        (0, sends('pd dsp 1', 'robust-rec open -bytes 4 oom.wav', 'robust-rec start', 'robust-vq bang', *WET)),
        (22016, sends('robust-vq pdsr 48000', 'robust-vq bang', *WET)),
        (22016, sends('robust-vq pdsr 44100', 'robust-vq bang', 'robust-vq reset', *WET)),
        (22016, sends('robust-vq pdsr 22050', *WET)),
        (22016, sends('robust-rec stop', 'robust-print done')),
    ]
    lb = c.obj('loadbang')
    linger(c, sequence(c, (lb, 0), steps))
    return c.text()

for name, f in [('oom.pd', oom), ('values.pd', values), ('memory.pd', memory), ('lifetime.pd', lifetime)]:
    open(os.path.join(OUT, name), 'w').write(f())
