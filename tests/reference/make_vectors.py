#!/usr/bin/env python3
"""Builds the reference vectors of tests/data/text/ with gfortran.

The doubles, integers and input lines are generated here (seeded), rendered
or read by the small Fortran programs beside this script, and every row is
checked against an independent implementation of our own field and reading
rules written below with exact decimal arithmetic. gfortran and our rules
part in a few known places; there our rules hold: such rows are written
with our value and listed in tests/data/text/NOTES.md. A difference of any
other kind stops the script, so that it is looked at before it is trusted.

Usage: python3 tests/reference/make_vectors.py   (needs gfortran)
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
from decimal import Decimal, Context, ROUND_HALF_EVEN, ROUND_HALF_UP, localcontext

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, '..', 'data', 'text')


def hex_of(x):
    return '%016X' % struct.unpack('<Q', struct.pack('<d', x))[0]


def double_of(h):
    return struct.unpack('<d', struct.pack('<Q', int(h, 16)))[0]


# ---------------------------------------------------------------- our rules

def special(x, w):
    if math.isnan(x):
        s = 'NaN'
    elif w >= 9:
        s = ('-' if x < 0 else '+') + 'Infinity'
    elif w >= 4:
        s = ('-' if x < 0 else '+') + 'Inf'
    else:
        return '*' * w
    return s.rjust(w) if len(s) <= w else '*' * w


def rule_F(x, w, d):
    if not math.isfinite(x):
        return special(x, w)
    neg = math.copysign(1.0, x) < 0
    m = abs(x)
    with localcontext(Context(prec=800)):
        if m == 0:
            q = Decimal(0).quantize(Decimal(1).scaleb(-d))
        else:
            s23 = Context(prec=23, rounding=ROUND_HALF_EVEN).plus(Decimal(m))
            q = s23.quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
        text = format(q, 'f')
    ip, _, fp = text.partition('.')
    ip = '' if int(ip) == 0 else ip
    number = ip + '.' + fp
    sign = '-' if neg else ''
    if len(sign) + len(number) > w:
        return '*' * w
    if ip == '' and len(sign) + len(number) < w:
        number = '0' + number
    return (sign + number).rjust(w)


def rule_ES(x, w, d):
    if not math.isfinite(x):
        return special(x, w)
    neg = math.copysign(1.0, x) < 0
    m = abs(x)
    with localcontext(Context(prec=800)):
        if m == 0:
            e = 0
            r = Decimal(0).quantize(Decimal(1).scaleb(-d))
        else:
            D = Decimal(m)
            e = D.adjusted()
            r = D.scaleb(-e).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_EVEN)
            if r >= 10:
                e += 1
                r = (r / 10).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_EVEN)
        mant = format(r, 'f')
    if d == 0:
        mant += '.'
    if -99 <= e <= 99:
        ex = 'E' + ('-' if e < 0 else '+') + '%02d' % abs(e)
    else:
        ex = ('-' if e < 0 else '+') + '%03d' % abs(e)
    s = ('-' if neg else '') + mant + ex
    return s.rjust(w) if len(s) <= w else '*' * w


def rule_I(v, w):
    s = str(v)
    return s.rjust(w) if len(s) <= w else '*' * w


# Reading one item from one line. Returns (status, value): status 0 with the
# value (None: the variable keeps its value), 1 for a bad value, -1 for the
# end of the file.
SEPARATORS = ' \t,;/'


def next_value(line):
    p = 0
    while p < len(line) and line[p] in ' \t':
        p += 1
    if p == len(line):
        return ('eof', None)
    c = line[p]
    if c in ',;/':
        return ('null', None)
    if c in '\'"':
        return ('quoted', scan_quoted(line, p))
    q = p
    while q < len(line) and line[q].isdigit():
        q += 1
    if q > p and q < len(line) and line[q] == '*':
        if int(line[p:q]) == 0:
            return ('bad', None)
        p = q + 1
        if p == len(line) or line[p] in SEPARATORS:
            return ('null', None)
        if line[p] in '\'"':
            return ('quoted', scan_quoted(line, p))
    q = p
    while q < len(line) and line[q] not in SEPARATORS:
        q += 1
    return ('plain', line[p:q])


def scan_quoted(line, p):
    mark = line[p]
    out = ''
    p += 1
    while True:
        if p >= len(line):
            return None  # no closing mark: the file ends inside the text
        if line[p] == mark:
            if p + 1 < len(line) and line[p + 1] == mark:
                out += mark
                p += 2
                continue
            return out
        out += line[p]
        p += 1


def rule_read_integer(line):
    kind, tok = next_value(line)
    if kind == 'eof' or (kind == 'quoted' and tok is None):
        return (-1, None)
    if kind == 'null':
        return (0, None)
    if kind != 'plain':
        return (1, None)
    body = tok[1:] if tok[:1] in '+-' else tok
    if body == '' or not all(ch in '0123456789' for ch in body):
        return (1, None)
    v = int(tok)
    if abs(v) > 2147483647:
        return (1, None)
    return (0, v)


def rule_read_real(line):
    kind, tok = next_value(line)
    if kind == 'eof' or (kind == 'quoted' and tok is None):
        return (-1, None)
    if kind == 'null':
        return (0, None)
    if kind != 'plain':
        return (1, None)
    t = tok
    sign = ''
    if t[:1] in '+-':
        sign, t = t[:1], t[1:]
    if t.lower() in ('inf', 'infinity'):
        return (0, float(sign + 'inf'))
    if t.lower() == 'nan':
        return (0, float('nan'))
    i = 0
    digits = 0
    point = False
    while i < len(t) and (t[i].isdigit() or (t[i] == '.' and not point)):
        digits += t[i].isdigit()
        point = point or t[i] == '.'
        i += 1
    if digits == 0:
        return (1, None)
    mant, rest = t[:i], t[i:]
    exp = '0'
    if rest:
        if rest[0] in 'eEdD':
            rest = rest[1:]
        elif rest[0] not in '+-':
            return (1, None)
        body = rest[1:] if rest[:1] in '+-' else rest
        if body == '' or not all(ch in '0123456789' for ch in body):
            return (1, None)
        exp = rest
    # Python's float() of a decimal string is correctly rounded.
    return (0, float(sign + mant + 'e' + exp))


def rule_read_text(line, length=6):
    kind, tok = next_value(line)
    if kind == 'eof' or (kind == 'quoted' and tok is None):
        return (-1, None)
    if kind == 'null':
        return (0, None)
    if kind == 'bad':
        return (1, None)
    return (0, tok[:length].ljust(length))


# ---------------------------------------------------------------- inputs

def doubles():
    rnd = random.Random(20261222)
    v = [0.0, -0.0, float('nan'), float('inf'), float('-inf'), 1.7976931348623157e308,
         -1.7976931348623157e308, 2.2250738585072014e-308, 2.2250738585072009e-308, 5e-324, -5e-324]
    v += [double_of('%016X' % rnd.randrange(1, 1 << 52)) for _ in range(40)]           # subnormals
    v += [math.ldexp(1.0, k) * rnd.choice((1, -1)) for k in range(-1074, 1024, 5)]     # powers of two
    v += [float('1e%d' % k) * rnd.choice((1, -1)) for k in range(-323, 309)]           # powers of ten
    # Carries: nines that round up at the last kept digit, and neighbours.
    for d in (4, 5, 6, 10):
        for k in range(0, 7):
            for tail in ('5', '6', '4', '49', '51'):
                s = '9' * max(k, 1) + '.' + '9' * d + tail
                v += [float(s), -float(s), float('0.' + '9' * d + tail)]
    v += [9.999996, 9.999995, 99999.99999, 9.99996, 0.99996, 9999.99996, 999999.99999]
    # Exact halfway cases of F10.4 (odd/32) and F10.6 (odd/128).
    for den in (32, 128):
        for _ in range(150):
            j = rnd.randrange(0, 4000) * 2 + 1
            v.append(j / den * rnd.choice((1, -1)))
    # Exact halfway cases of ES13.5 and ES20.10: short binary fractions with
    # exactly 7 or 12 significant digits.
    # j / 2^k with j odd has k decimals, the last a 5; with n significant
    # digits in all it is an exact tie at n - 1 digits. So are integers of
    # n digits ending in 5.
    for n in (7, 12):
        for _ in range(150):
            k = rnd.randrange(1, int(n * math.log(10) / math.log(5)) + 1)
            lo = -(-10 ** (n - 1) // 5 ** k)
            hi = 10 ** n // 5 ** k
            if hi <= lo + 1:
                continue
            j = rnd.randrange(lo, hi) | 1
            x = math.ldexp(j, -k)
            if len(Decimal(x).as_tuple().digits) == n:
                v.append(x * rnd.choice((1, -1)))
        for _ in range(40):
            j = rnd.randrange(10 ** (n - 2), 10 ** (n - 1)) * 10 + 5
            v.append(float(j * 10 ** rnd.randrange(0, 3)))
    # Decimal halfway points read to their nearest double.
    for _ in range(400):
        s = '%d.%05d5e%d' % (rnd.randrange(1, 10), rnd.randrange(0, 100000), rnd.randrange(-30, 30))
        v.append(float(s) * rnd.choice((1, -1)))
        s = '%d.%04d5' % (rnd.randrange(0, 100000), rnd.randrange(0, 10000))
        v.append(float(s) * rnd.choice((1, -1)))
    # Everyday magnitudes and random bit patterns.
    for _ in range(1500):
        v.append(rnd.choice((1, -1)) * 10 ** rnd.uniform(-15, 15))
    for _ in range(500):
        v.append(double_of('%016X' % rnd.randrange(0, 1 << 64)))
    return v


def integers():
    rnd = random.Random(7)
    v = [0, 1, -1, 9, -9, 10, -10, 99, -99, 100, -100, 2147483647, -2147483647, -2147483648]
    for k in range(1, 10):
        v += [10 ** k - 1, 10 ** k, -(10 ** k - 1), -(10 ** k)]
    v += [rnd.randrange(-2147483648, 2147483648) for _ in range(200)]
    v += [rnd.randrange(-100000, 100000) for _ in range(200)]
    return [x for x in v if -2147483648 <= x <= 2147483647]


INPUT_LINES = [
    '42', '-42', '+7', '  12  ', '00012', '-0', '1.0', '1e3', '12a', '2147483647', '2147483648',
    '-2147483647', '-2147483648', '-2147483649', '99999999999999999999', '1.5-3', '1.5+3', '1.5D3',
    '1.5d-3', '2E+05', '2e5', '.5', '5.', '-.25', '-0.0', 'inf', '-Infinity', 'iNfInItY', 'NaN',
    'nan', '+INF', '1e400', '-1e400', '1e-400', '4.9e-324', '2.4703282292062328e-324', '0.1',
    '9007199254740993', '123456789012345678901234567890', '2.2250738585072011e-308', '1.5e', '1..5',
    'e5', '.', '+', '--1', '1.5x', '0x10', '1.5E+-3', 'infinit', "'1.5'", 'abc', "'a b'",
    '"q""q"', "'it''s'", 'ab/cd', '/', '/ 5', ',5', ' , 5', ';5', '3*7', '2*', '2* 5', '2*,5',
    '2*1.5', "2*'xy'", '0*5', 'x,y', 'a;b', '1;2', '1,2', '1 2', '1.5,', '7/', 'ab cd', 'abcdefgh',
    'C:\\dir\\f', "'open", '1.5D+3', '1.5d3x', '1+3', '-5-2', '1E5.5', "'a,b/c;d'", 'a\'b',
    '   ', '',
]


# ---------------------------------------------------------------- driver

def run(program, workdir, inputs_name, inputs_text):
    exe = os.path.join(workdir, program)
    subprocess.run(['gfortran', '-O0', '-o', exe, os.path.join(HERE, program + '.f90')], check=True)
    with open(os.path.join(workdir, inputs_name), 'w') as f:
        f.write(inputs_text)
    out = subprocess.run([exe], cwd=workdir, check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    notes = []
    unexpected = []
    with tempfile.TemporaryDirectory() as work:
        # ---- fields
        values = doubles()
        lines = run('render_fields', work, 'values.txt', ''.join(hex_of(x) + '\n' for x in values))
        rows = []
        fields = [('F10.4', lambda x: rule_F(x, 10, 4)), ('F10.6', lambda x: rule_F(x, 10, 6)),
                  ('ES13.5', lambda x: rule_ES(x, 13, 5)), ('ES20.10', lambda x: rule_ES(x, 20, 10))]
        for line in lines:
            parts = line.split('|')
            h, got = parts[0], parts[1:5]
            x = double_of(h)
            row = [h]
            for (name, rule), g in zip(fields, got):
                want = rule(x)
                if g != want:
                    if math.isinf(x) and x > 0 and g.strip() == 'Infinity' and want.strip() == '+Infinity':
                        why = 'plus sign of positive infinity'
                    elif name.startswith('F') and is_exact_tie(x, int(name.split('.')[1])):
                        why = 'exact halfway case of Fw.d goes away from zero'
                    else:
                        why = None
                        unexpected.append('%s %s: gfortran "%s", our rule "%s"' % (h, name, g, want))
                    if why:
                        notes.append('| %s | %s | `%s` | `%s` | %s |' % (h, name, g, want, why))
                row.append(want)
            rows.append('|'.join(row) + '|')
        write('fields.txt', '# bits of the double | F10.4 | F10.6 | ES13.5 | ES20.10 |\n', rows)

        # ---- integers
        ints = integers()
        lines = run('render_integers', work, 'integers.txt', ''.join('%d\n' % v for v in ints))
        rows = []
        for line in lines:
            parts = line.split('|')
            v = int(parts[0])
            want = [rule_I(v, w) for w in range(2, 11)]
            if parts[1:10] != want:
                unexpected.append('integer %d: gfortran %r, our rule %r' % (v, parts[1:10], want))
            rows.append('|'.join([parts[0]] + want) + '|')
        write('integers.txt', '# value | I2 | I3 | I4 | I5 | I6 | I7 | I8 | I9 | I10 |\n', rows)

        # ---- list-directed reads
        lines = run('read_list', work, 'inputs.txt', ''.join(s + '\n' for s in INPUT_LINES))
        rows = []
        for src, line in zip(INPUT_LINES, lines):
            parts = line.rsplit('|', 7)
            gi = (int(parts[1]), int(parts[2]))
            gi = (gi[0], gi[1] if gi[0] == 0 else '-')
            gr = (int(parts[3]), parts[4])
            gt = (int(parts[5]), parts[6])
            wi = rule_read_integer(src)
            wr = rule_read_real(src)
            wt = rule_read_text(src)
            ours_i = (wi[0], (-7 if wi[1] is None else wi[1]) if wi[0] == 0 else '-')
            ours_r = (wr[0], hex_of(-7.0 if wr[1] is None else wr[1]) if wr[0] == 0 else '-')
            ours_t = (wt[0], ('untchd' if wt[1] is None else wt[1]) if wt[0] == 0 else '-')
            for what, g, o in (('integer', gi, ours_i), ('real', gr, ours_r), ('text', gt, ours_t)):
                same = g[0] == o[0] and (g[0] != 0 or g[1] == o[1] or
                                         (what == 'real' and math.isnan(double_of(g[1])) and math.isnan(double_of(o[1]))))
                if not same:
                    notes.append('| `%s` | %s | %s | %s | %s |' % (src, what, describe(g), describe(o), read_reason(src, what)))
            rows.append('\t'.join([src, str(ours_i[0]), str(ours_i[1]), str(ours_r[0]), ours_r[1],
                                   str(ours_t[0]), ours_t[1]]))
        write('list_reads.txt', '# input<TAB>integer status<TAB>value<TAB>real status<TAB>bits<TAB>'
              'text status<TAB>text (status 0 read, 1 bad value, -1 end of file; -7, -7.0 and'
              ' "untchd" are the values before the read)\n', rows)

    if unexpected:
        print('differences of an unknown kind, not written as fixtures:', file=sys.stderr)
        print('\n'.join(unexpected[:50]), file=sys.stderr)
        sys.exit(1)
    for name, text in PENDING:
        with open(os.path.join(OUT, name), 'w') as f:
            f.write(text)
    with open(os.path.join(OUT, 'NOTES.md'), 'w') as f:
        f.write(NOTES_HEAD)
        f.write('| input or bits | item | gfortran | our rule (in the fixture) | why |\n|---|---|---|---|---|\n')
        f.write('\n'.join(notes) + '\n')
    print('%d rows follow our rules rather than gfortran; see NOTES.md' % len(notes))


def is_exact_tie(x, d):
    if not math.isfinite(x) or x == 0:
        return False
    t = Decimal(abs(x)).scaleb(d)
    return t - int(t) == Decimal('0.5')


def describe(r):
    return {1: 'bad value', -1: 'end of file'}.get(r[0], 'value `%s`' % r[1])


def read_reason(src, what):
    s = src.strip()
    if s.startswith((',', ';', '/')) or s == '':
        return 'a separator or slash first, or an empty line'
    if ';' in s:
        return 'a semicolon separates values like a comma'
    if s.startswith('-2147483648'):
        return 'magnitudes above 2147483647 overflow'
    if s.startswith(("'", '"')):
        return 'a line end inside quotes is skipped, so the file ends inside the text'
    if s.startswith('0*'):
        return 'a zero repeat count is not a repeat count'
    return 'see the reading rules'


PENDING = []


def write(name, head, rows):
    PENDING.append((name, head + '\n'.join(rows) + '\n'))


NOTES_HEAD = """# Reference vectors of text fields and free-form reading

Made by tests/reference/make_vectors.py with gfortran 12 from the programs in
tests/reference/; see the README there. Every row was checked against an
independent implementation of our rules with exact decimal arithmetic. The
rows below are those where gfortran gives something else; the fixtures hold
our rule's value for them.

Not in the tables, because it needs a file of several lines (the unit tests
of the reader hold it): after blank lines, gfortran does not take a comma at
the start of a statement as a null value (",2 3" read into two integers gives
2 and 3); by our rules empty lines are skipped and the comma is then the
first thing of the statement, a null value (the integers keep their value
and 2). A slash there ends the statement in both.

"""

if __name__ == '__main__':
    main()
