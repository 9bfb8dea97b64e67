"""The one writer of each input file of a ductflow run, for every Python tool:
the control file DCPIPEC, the grid file GRID.INP, the wall file WALLS.INP and
the settings file ductflow.toml.

The layout of each file (which value stands in which record, in which order)
is the one the readers of readers.py read; the callers choose only how a
real is written (the shortest text that reads back as the same single, by
default) and the notes after the values. A real given as a str is written as
it stands, so that a case keeps the digits its author chose.
"""

from __future__ import annotations

import functools
import math
import os
import struct
from typing import Callable, Dict, List, Optional, Sequence, Tuple, Union

from .folders import inside
from .free_format import f32
from .readers import CONTROL_RECORDS, STRETCHES_KIND, Control, Wall

Real = Union[float, str]

# ---------------------------------------------------------------------------
# Numbers as the program reads them


# Plain Python rather than numpy: a study writes hundreds of cases from one
# process, which then need not load numpy at all.


def _single_digits(x: float) -> Tuple[str, int]:
    """The shortest digits that single-precision reading turns back into the
    positive finite single x, and the decimal exponent of the first: digits
    are generated from the exact value until the rest lies within half a
    spacing of the neighbouring singles (the ends included when x's
    significand is even, as reading rounds ties to even), the last digit
    rounded to the nearest."""
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    e_field, m_field = (bits >> 23) & 0xFF, bits & 0x7FFFFF
    if e_field:
        mantissa, exponent = m_field | (1 << 23), e_field - 150
        # The spacing below a power of two is half that above it.
        unequal = e_field != 1 and m_field == 0
    else:
        mantissa, exponent, unequal = m_field, -149, False
    even = mantissa % 2 == 0
    # x = value / scale; the neighbours lie low / scale below and high /
    # scale above it (the half spacings, doubled with value).
    f = 2 if unequal else 1
    if exponent > 0:
        value, scale, low = (2 * f * mantissa) << exponent, 2 * f, 1 << exponent
    else:
        value, scale, low = 2 * f * mantissa, 1 << (-exponent + f), 1
    high = f * low
    digit_exp = math.ceil((mantissa.bit_length() - 1 + exponent) * math.log10(2) - 0.69)
    if digit_exp > 0:
        scale *= 10**digit_exp
    elif digit_exp < 0:
        p = 10**-digit_exp
        value, low, high = value * p, low * p, high * p
    if value >= scale:
        digit_exp += 1
    else:
        value, low, high = value * 10, low * 10, high * 10
    digits: List[int] = []
    while True:
        d, value = divmod(value, scale)
        if even:
            down, up = value <= low, value + high >= scale
        else:
            down, up = value < low, value + high > scale
        if down or up:
            break
        digits.append(d)
        value, low, high = value * 10, low * 10, high * 10
    if down == up:
        twice = 2 * value
        down = twice < scale or (twice == scale and d % 2 == 0)
    exp10 = digit_exp - 1
    if down:
        digits.append(d)
    elif d < 9:
        digits.append(d + 1)
    else:
        while digits and digits[-1] == 9:
            digits.pop()
        if digits:
            digits[-1] += 1
        else:
            digits, exp10 = [1], exp10 + 1
    return "".join(map(str, digits)), exp10


@functools.lru_cache(maxsize=1 << 16)
def real_text(v: float) -> str:
    """Shortest text that the program reads back as the single-precision
    value of v, as the grid tool writes it: positional or scientific
    (e-05, e+10), whichever is shorter, positional when equal."""
    x = f32(v)
    if x == 0:
        return "0"
    if x != x:
        return "nan"
    sign = "-" if x < 0 else ""
    if math.isinf(x):
        return sign + "inf"
    digits, e = _single_digits(abs(x))
    if e >= 0:
        whole, frac = digits[: e + 1].ljust(e + 1, "0"), digits[e + 1 :]
    else:
        whole, frac = "0", "0" * (-e - 1) + digits
    fixed = sign + whole + ("." + frac if frac else "")
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    sci = f"{sign}{mantissa}e{'-' if e < 0 else '+'}{abs(e):02d}"
    return fixed if len(fixed) <= len(sci) else sci


# ---------------------------------------------------------------------------
# Control file


# The notes after the values of records 2 to 11, as the case tool writes them.
CONTROL_NOTES = (
    "restart, write unsteady, trace, axisymmetric, print initial, print final, unsteady",
    "max outer, monitor i j, reference i j, convergence, divergence, alpha",
    "density, viscosity, Prandtl, gx, gy, beta, hot, cold, tref",
    "u, v, p, t initial (u and t also at the inlet of steady runs), lid velocity, period",
    "time steps, output interval, dt, time blending",
    "solve u, v, p, t",
    "under-relaxation",
    "inner reduction ratios",
    "inner sweeps",
    "central-differencing weights",
)


def _value_text(kind: str, v: object, real: Callable[[float], str]) -> str:
    if isinstance(v, str):
        return v
    if kind == "f":
        return "T" if v else "F"
    if kind == "i":
        return str(v)
    return real(v)  # type: ignore[arg-type]


def control_text(
    c: Control,
    real: Optional[Callable[[float], str]] = None,
    notes: Optional[Sequence[str]] = CONTROL_NOTES,
) -> str:
    """The control file of c: the title (its first 80 characters), records
    2 to 11 one line each, each value as its kind is written (flags T or F,
    integers in digits, reals by `real`) and the record's note after it
    (none where notes is None), and the results file of an unsteady run."""
    real = real or real_text
    lines = [c.title[:80]]
    for k, record in enumerate(CONTROL_RECORDS):
        texts: List[str] = []
        for kind, name, count in record:
            v = getattr(c, name)
            for item in v if count > 1 else (v,):
                texts.append(_value_text(kind, item, real))
        line = " ".join(texts)
        if notes is not None:
            # The switches' note stands further off, clear of their letters.
            line += (" " * 11 if k == 0 else " " * 4) + notes[k]
        lines.append(line)
    if c.unsteady:
        lines.append(c.unsteady_file)
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# Grid file


def grid_text(
    x: Sequence[Real],
    y: Sequence[Real],
    real: Optional[Callable[[float], str]] = None,
    per_line: int = 6,
    unused: int = 0,
) -> str:
    """The grid file of the grid lines x(1)..x(iEnd) and y(1)..y(jEnd):
    records 1, 2 and 5 hold `unused`, x(ni) and y(nj) repeat the last line,
    and the lines of each direction run `per_line` to a line."""
    real = real or real_text

    def record(lines: Sequence[Real]) -> str:
        vals = list(lines) + [lines[-1]]
        return "".join(
            _value_text("r", v, real)
            + ("\n" if (k + 1) % per_line == 0 or k + 1 == len(vals) else " ")
            for k, v in enumerate(vals)
        )

    return f"{unused}\n{unused}\n{len(x) + 1}\n{len(y) + 1}\n{unused}\n" + record(x) + record(y)


# ---------------------------------------------------------------------------
# Wall file


def walls_text(walls: Sequence[Wall], real: Optional[Callable[[float], str]] = None) -> str:
    """The wall file of the south and the north wall: each wall record and
    then its stations, one to a line; a wall of stretches as a record of
    kind 4 followed by its stretches, each with its stations."""
    real = real or real_text
    out = []

    def record(w: Wall, count: int) -> None:
        out.append(f"{w.kind} {real(w.value)} {real(w.x_start)} {real(w.x_end)} {count}")
        out.extend(f"{real(x)} {real(v)}" for x, v in w.stations)

    for w in walls:
        if w.stretches:
            record(Wall(STRETCHES_KIND), len(w.stretches))
            for s in w.stretches:
                record(s, len(s.stations))
        else:
            record(w, len(w.stations))
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# Settings file

SETTINGS = "ductflow.toml"


def settings_text(settings: Dict[str, object], note: str = "") -> str:
    """The settings file of the `[numerics]` keys given, in their order:
    strings quoted, true and false, whole numbers as they are and other
    numbers as Python's shortest text, which TOML reads back as the same
    value; `note` becomes the comment lines above the table."""
    out = [f"# {line}" for line in note.splitlines()] + ["[numerics]"]
    for key, v in settings.items():
        if isinstance(v, bool):
            text = "true" if v else "false"
        elif isinstance(v, str):
            text = '"' + v + '"'  # the values are the program's own words
        elif isinstance(v, int):
            text = str(v)
        else:
            text = repr(float(v))
        out.append(f"{key} = {text}")
    return "\n".join(out) + "\n"


def write_files(folder: str, files: Dict[str, str], newline: str = "\n") -> List[str]:
    """Writes each file's text into folder (made if missing), its lines
    ended by `newline`; returns the names."""
    os.makedirs(folder, exist_ok=True)
    for name, text in files.items():
        with open(inside(folder, name), "w", newline=newline) as f:
            f.write(text)
    return list(files)
