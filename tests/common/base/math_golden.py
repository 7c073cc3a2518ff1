#!/usr/bin/env python3
"""Writes math_golden.inc: expected bit patterns of the scalar mathematics for a
fixed set of arguments, evaluated by a second, independent evaluation of the
same formulas in Python (whose floats are IEEE binary64 and whose operators are
never fused or reassociated).  The C++ test compares the library against them
bit for bit, which shows that the compiled code keeps every operation and its
order.  Run from this folder:  python3 math_golden.py > math_golden.inc
"""
import math
import random
import struct


def bits(x):
    return struct.unpack('<Q', struct.pack('<d', x))[0]


def frombits(b):
    return struct.unpack('<d', struct.pack('<Q', b))[0]


INF = float('inf')
NAN_POS = frombits(0x7FF8000000000000)

C = [1.0000000000000002, 0.6931471805598729, 0.24022650696198009, 0.05550410862015973,
     0.00961812946262613, 0.0013333541706066724, 1.5404004101871477e-4,
     1.5243996624121435e-5, 1.3318412101751585e-6, 9.433920362359275e-8,
     1.0006697217452461e-8]
D = [2.8853900817779268, 0.9617966939259899, 0.5770780163454408, 0.41219858585711044,
     0.3205985333399848, 0.2623344309522164, 0.22091114554609512, 0.2136777781712274]
Q = [0.04166666666666666, -0.001388888888888853, 2.4801587301492746e-5,
     -2.7557319209666754e-7, 2.087675566742367e-9, -1.1470670199182995e-11,
     4.776872981008344e-14, -1.5119893746599977e-16]
R = [0.9999999999999961, -0.3333333333327423, 0.1999999999642143, -0.14285714170762942,
     0.11111108844676319, -0.09090879156425137, 0.07692027114124143, -0.0666472335167253,
     0.05872109106447547, -0.05221133894328429, 0.04625375758514148,
     -0.039914685169369954, 0.03243006170557842, -0.023774517687559032,
     0.015008370685651312, -0.007764818061546401, 0.0031126159637883295,
     -0.0008972802727697887, 0.00016434320345232596, -1.4296106976230644e-5]
PI = 3.141592653589793
HALF_PI = 1.5707963267948966


def nested(coeffs, t):
    # coeffs[0] + t*(coeffs[1] + t*(...)), written recursively on purpose.
    if len(coeffs) == 1:
        return coeffs[0]
    return coeffs[0] + t * nested(coeffs[1:], t)


def exp2(x):
    if x != x:
        return x
    if x <= -1075:
        return 0.0
    if x <= -1074:
        return frombits(1)
    if x >= 1024:
        return INF
    n = math.floor(x)
    s = frombits((n + 1023) << 52) if n + 1023 > 0 else frombits(1 << (n + 1074))
    if x == n:
        return s
    return nested(C, x - n) * s


def log2(x):
    b = bits(x)
    if x != x or abs(x) == INF:
        return x if b >> 63 == 0 else frombits(b | (1 << 51))
    if x == 0:
        return -INF
    if x < 0:
        return frombits(0xFFF8000000000000)
    m, e = math.frexp(x)          # x = m * 2^e, m in [0.5, 1), exact also for subnormals
    m, e = m * 2, e - 1           # m in [1, 2)
    if m >= frombits(0x3FF6A09E667F3BCD):
        m, e = m / 2, e + 1
    s = (m - 1) / (m + 1)
    z = s * s
    return e + s * nested(D, z)


def cos(x):
    if x != x or abs(x) == INF:
        return NAN_POS
    a = abs(x)
    while a > PI:
        k = float(math.ceil((a - PI) / 6.283185307179586))
        a = abs(a - k * 6.283185307179586)
    if a <= HALF_PI:
        b, sign = a, 1.0
    else:
        b, sign = PI - a, -1.0
    z = b * b
    return sign * (1 + z * (-0.5 + z * nested(Q, z)))


def A(u):
    return u * nested(R, u * u)


def atan(x):
    if abs(x) > 1:
        return A(-1 / x) + (HALF_PI if x > 0 else -HALF_PI)
    return A(x)


def atan2(y, x):
    if y == 0 and x == 0:
        c = 0.0
    else:
        ay, ax = abs(y), abs(x)
        if ay == ax:
            c = 0.7853981633974483
        elif ax > ay:
            c = A(ay / ax)
        else:
            c = HALF_PI - A(ax / ay)
    if bits(x) >> 63:
        c = PI - c
    if bits(y) >> 63:
        c = -c
    return c


def sqrt(x):
    return exp2(log2(x) * 0.5)


def fdiv(a, b):
    if b == 0:
        return math.copysign(INF, a) * math.copysign(1, b) if a != 0 else NAN_POS
    return a / b


FUNCS = {
    'exp2': (1, exp2),
    'log2': (1, log2),
    'exp': (1, lambda x: exp2(x * 1.4426950408889634)),
    'log': (1, lambda x: log2(x) * 0.6931471805599453),
    'pow': (2, lambda x, y: exp2(log2(x) * y)),
    'sqrt': (1, sqrt),
    'cbrt': (1, lambda x: -exp2(log2(-x) / 3) if x < 0 else exp2(log2(x) / 3)),
    'hypot': (2, None),
    'sinh': (1, lambda x: exp2(x * 1.4426950408889634 - 1) - exp2(-1 - x * 1.4426950408889634)),
    'cosh': (1, lambda x: exp2(x * 1.4426950408889634 - 1) + exp2(-1 - x * 1.4426950408889634)),
    'tanh': (1, lambda x: (lambda u: (u - 1) / (u + 1))(exp2(x * 2.8853900817779268))),
    'cos': (1, cos),
    'sin': (1, lambda x: cos(x - HALF_PI)),
    'tan': (1, lambda x: fdiv(cos(x - HALF_PI), cos(x))),
    'atan': (1, atan),
    'atan2': (2, atan2),
    'asin': (1, lambda x: 2 * atan2(x, 1 + sqrt(1 - x * x))),
    'acos': (1, lambda x: HALF_PI - 2 * atan2(x, 1 + sqrt(1 - x * x))),
}


def hypot(x, y):
    a, b = abs(x), abs(y)
    if a < b:
        r = x / y
        return b * exp2(log2(r * r + 1) * 0.5)
    r = y / x
    return a * exp2(log2(r * r + 1) * 0.5)


FUNCS['hypot'] = (2, hypot)

rng = random.Random(20261214)


def args_for(name):
    u = rng.uniform
    pts = {
        'exp2': [u(-1074, 1024) for _ in range(40)] + [u(-3, 3) for _ in range(40)],
        'log2': [frombits(rng.getrandbits(63) | 0) for _ in range(40)] +
                [u(0.5, 2) for _ in range(40)] + [frombits(rng.getrandbits(52)) for _ in range(8)],
        'exp': [u(-745, 709) for _ in range(30)] + [u(-2, 2) for _ in range(30)],
        'log': [u(1e-300, 1e300) for _ in range(20)] + [u(0.1, 10) for _ in range(30)],
        'pow': [(u(0, 100), u(-20, 20)) for _ in range(50)],
        'sqrt': [u(0, 1e6) for _ in range(30)] + [frombits(rng.getrandbits(62) + (1 << 61)) for _ in range(20)],
        'cbrt': [u(-1e6, 1e6) for _ in range(40)],
        'hypot': [(u(-1e3, 1e3), u(-1e3, 1e3)) for _ in range(40)],
        'sinh': [u(-20, 20) for _ in range(30)],
        'cosh': [u(-20, 20) for _ in range(30)],
        'tanh': [u(-20, 20) for _ in range(30)],
        'cos': [u(-10, 10) for _ in range(60)] + [u(-1e6, 1e6) for _ in range(20)] +
               [u(-1e300, 1e300) for _ in range(5)],
        'sin': [u(-10, 10) for _ in range(60)] + [u(-1e6, 1e6) for _ in range(10)],
        'tan': [u(-4, 4) for _ in range(40)],
        'atan': [u(-3, 3) for _ in range(40)] + [u(-1e6, 1e6) for _ in range(10)],
        'atan2': [(u(-10, 10), u(-10, 10)) for _ in range(60)],
        'asin': [u(-1, 1) for _ in range(40)],
        'acos': [u(-1, 1) for _ in range(40)],
    }[name]
    return [p if isinstance(p, tuple) else (p,) for p in pts]


print("// Generated by math_golden.py; do not edit by hand.")
print("// {function, x, y, expected}: bit patterns of binary64 values.")
for name, (arity, f) in FUNCS.items():
    for a in args_for(name):
        r = f(*a)
        xa = bits(a[0])
        ya = bits(a[1]) if arity == 2 else 0
        print(f"{{Fn::{name}, 0x{xa:016X}ull, 0x{ya:016X}ull, 0x{bits(r):016X}ull}},")
