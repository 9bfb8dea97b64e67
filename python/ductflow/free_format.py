"""The solver's rules for its text input files (control, grid and wall
files), value for value, for the readers of readers.py.

A record is the bytes up to the first CR or LF; everything from there up to
and including the next LF ends it, and a last line without an end is still a
record. A free-format read statement fills its targets in order from values
separated by blanks, tabs, commas or the end of a record, over as many
records as it needs, and skips what is left of its last record:

- an empty value (a comma after a comma, or a comma at the start of the
  statement) leaves its target as it was; a comma after a blank only ends
  that blank, so "1 , 2" holds two values;
- "r*value" gives the value to r targets, "r*" leaves r targets as they were;
- a slash ends the statement: the targets after it keep their contents;
- integers take an optional sign and digits, or the base-r form "r#digits";
  reals an optional sign, digits with at most one point and an optional
  exponent (E, e, D or d, or a sign alone), rounded to the nearest double and
  then to single precision; flags are told by their first letter, T or F,
  after an optional point.

Each failure raises FormatError whose `number` is the solver's run-time
error number (F6501 where the file ends too soon, F6101 for a bad integer,
and so on).
"""

from __future__ import annotations

import math
import re
import struct
from array import array
from typing import List, Optional, Sequence

FLT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]
# The longest line the solver reads from a file, and the longest value.
MAX_RECORD_LENGTH = 1 << 20
MAX_VALUE_LENGTH = 4096


class FormatError(ValueError):
    """A file that is not of the format its reader expects. `number` is the
    run-time error number with which the solver ends on it (None for a file
    the program refuses with a message of its own, or one it never reads)."""

    def __init__(self, message: str, number: Optional[str] = None):
        super().__init__(message)
        self.number = number


def f32(v: float) -> float:
    """v rounded to single precision (to the nearest, ties to even; beyond
    the range, infinite as in the solver's arithmetic)."""
    return array("f", [v])[0]


_RECORD_END = re.compile(rb"[\r\n]")


class Records:
    """The records of a text file, taken one after another; a record longer
    than `limit` is refused when it is taken (None: no limit, as for text
    the solver holds in memory)."""

    def __init__(self, data: bytes, path: str, limit: Optional[int] = MAX_RECORD_LENGTH):
        self.data = data
        self.path = path
        self.limit = limit
        self.pos = 0
        self.count = 0  # records taken so far

    def next(self) -> Optional[bytes]:
        """The next record, or None at the end of the file."""
        data, pos = self.data, self.pos
        if pos >= len(data):
            return None
        m = _RECORD_END.search(data, pos)
        end = len(data) if m is None else m.start()
        if self.limit is not None and end - pos > self.limit:
            raise FormatError(
                f"{self.path}: line {self.count + 1} has more than {self.limit} characters, "
                "the most one line may have"
            )
        rec = data[pos:end]
        # The end of the record runs from its CR or LF to the next LF.
        after = data.find(b"\n", end)
        self.pos = len(data) if after < 0 else after + 1
        self.count += 1
        return rec

    def fail(self, number: str, what: str) -> FormatError:
        return FormatError(f"{self.path}: {what} (run-time error {number})", number)

    def need(self, what: str) -> bytes:
        rec = self.next()
        if rec is None:
            where = "the file is empty" if self.count == 0 else f"after line {self.count}"
            raise self.fail("F6501", f"{what}: the file ends {where}")
        return rec


_BLANK, _COMMA, _SLASH = 0, 1, 2
_SEPARATORS = b" \t,/"
_OPENERS = b"'\"("
_CAP = 1 << 40  # magnitudes are held here once beyond it, as in the solver


def _digit(c: int) -> int:
    if 48 <= c <= 57:
        return c - 48
    if 97 <= c <= 122:
        return c - 87
    if 65 <= c <= 90:
        return c - 55
    return 36


def _signed(src: Records, what: str, negative: bool, magnitude: int) -> int:
    if magnitude > (2147483648 if negative else 2147483647):
        raise src.fail("F6100", f"{what}: integer value out of range")
    return -magnitude if negative else magnitude


def integer(src: Records, what: str, tok: bytes) -> int:
    """An integer token as the solver converts it."""
    i, negative = 0, False
    if tok[:1] in (b"+", b"-"):
        negative, i = tok[:1] == b"-", 1
    hash_at = tok.find(b"#", i)
    if hash_at >= 0:
        base, digits = tok[i:hash_at], tok[hash_at + 1 :]
        malformed = src.fail("F6302", f"{what}: malformed base-r integer value")
        if not base or not digits:
            raise malformed
        r = 0
        for c in base:
            if not 48 <= c <= 57:
                raise malformed
            r = min(r * 10 + c - 48, _CAP)
        if r < 2 or r > 36:
            raise src.fail("F6303", f"{what}: base of integer value not between 2 and 36")
        magnitude = 0
        for c in digits:
            d = _digit(c)
            if d >= r:
                raise malformed
            magnitude = min(magnitude * r + d, _CAP)
        return _signed(src, what, negative, magnitude)
    if i == len(tok):
        raise src.fail("F6101", f"{what}: integer value without digits")
    magnitude = 0
    for c in tok[i:]:
        if not 48 <= c <= 57:
            raise src.fail("F6101", f"{what}: invalid character in integer value")
        magnitude = min(magnitude * 10 + c - 48, _CAP)
    return _signed(src, what, negative, magnitude)


_KEPT_DIGITS = 800  # the digits that decide every rounding of a double
_EXPONENT_LIMIT = 400


def real(src: Records, what: str, tok: bytes) -> float:
    """A real token as the solver converts it: the single-precision value,
    as a Python float."""
    bad = src.fail("F6103", f"{what}: invalid character in real value")
    n, i, negative = len(tok), 0, False
    if tok[0] in b"+-":
        negative, i = tok[0] == 45, 1
    kept: List[bytes] = []
    sticky = seen_point = False
    mantissa_digits = point_exponent = 0
    while i < n:
        c = tok[i]
        if c == 46:  # '.'
            if seen_point:
                raise bad
            seen_point = True
            i += 1
            continue
        if not 48 <= c <= 57:
            break
        mantissa_digits += 1
        i += 1
        if not kept and c == 48:
            if seen_point:
                point_exponent -= 1
            continue
        if not seen_point:
            point_exponent += 1
        if len(kept) < _KEPT_DIGITS:
            kept.append(bytes([c]))
        elif c != 48:
            sticky = True
    if mantissa_digits == 0:
        raise bad
    exponent = 0
    if i < n:
        c = tok[i]
        if c in b"EeDd":
            i += 1
            if i < n and tok[i] in b"+-":
                i += 1
        elif c in b"+-":
            i += 1
        else:
            raise bad
        exponent_negative = tok[i - 1] == 45
        first = i
        while i < n and 48 <= tok[i] <= 57:
            exponent = min(exponent * 10 + tok[i] - 48, _CAP)
            i += 1
        if i == first or i < n:
            raise bad
        if exponent_negative:
            exponent = -exponent
    value = 0.0
    if kept:
        total = point_exponent + exponent
        if total - 1 > _EXPONENT_LIMIT:
            raise src.fail("F6102", f"{what}: real value beyond the double range")
        if total - 1 >= -_EXPONENT_LIMIT:
            text = b"0." + b"".join(kept) + (b"1" if sticky else b"") + b"e%d" % total
            value = float(text)
            if math.isinf(value):
                raise src.fail("F6102", f"{what}: real value beyond the double range")
    if value > FLT_MAX:
        raise src.fail("F6104", f"{what}: real value above the single-precision range")
    result = f32(value)
    return -result if negative else result


def flag(src: Records, what: str, tok: bytes) -> bool:
    """A flag token: its first letter, or the second after a point."""
    k = 1 if tok[:1] == b"." else 0
    c = tok[k : k + 1]
    if c in (b"T", b"t"):
        return True
    if c in (b"F", b"f"):
        return False
    raise src.fail("F6507", f"{what}: flag value does not start with T or F")


_CONVERT = {"i": integer, "r": real, "f": flag}


class _Scanner:
    """The values of one read statement, from the record it starts in; the
    record it stands in when dropped is used up."""

    def __init__(self, src: Records, what: str):
        self.src = src
        self.what = what
        self.rec = src.need(what)
        self.pos = 0
        self.last = _COMMA  # a statement starts as after a comma
        self.slash = False
        self.repeat_left = 0
        self.repeated = b""

    def next(self) -> Optional[bytes]:
        """The next value (b"" for a null value); None once a slash has
        ended the statement."""
        if self.repeat_left > 0:
            self.repeat_left -= 1
            return self.repeated
        if self.slash:
            return None
        rec = self.rec
        while True:
            if self.pos >= len(rec):
                self.rec = rec = self.src.need(self.what)
                self.pos = 0
                continue
            c = rec[self.pos]
            if c in (32, 9):
                self.pos += 1
            elif c == 44:  # ','
                self.pos += 1
                if self.last == _BLANK:
                    self.last = _COMMA  # "1 , 2": the comma completes the blank
                    continue
                self.last = _COMMA
                return b""
            elif c == 47:  # '/'
                self.pos += 1
                self.slash = True
                return None
            else:
                break
        start = self.pos
        n = len(rec)
        while self.pos < n and rec[self.pos] not in _SEPARATORS:
            self.pos += 1
        tok = rec[start : self.pos]
        if len(tok) > MAX_VALUE_LENGTH:
            raise FormatError(
                f"{self.src.path}: {self.what}: the value has more than {MAX_VALUE_LENGTH} "
                "characters, the most one value may have"
            )
        if self.pos == n:
            self.last = _BLANK
        else:
            sep = rec[self.pos]
            self.pos += 1
            if sep == 44:
                self.last = _COMMA
            elif sep == 47:
                self.last = _SLASH
                self.slash = True
            else:
                self.last = _BLANK
        if tok[0] in _OPENERS:
            return tok
        star = tok.find(b"*")
        if star < 0:
            return tok
        count = tok[:star]
        if not count:
            raise self.src.fail("F6101", f"{self.what}: repeat count without digits")
        r = integer(self.src, self.what, count)
        if r <= 0:
            raise self.src.fail("F6502", f"{self.what}: repeat count not positive")
        value = tok[star + 1 :]
        if r > 1 and b"*" in value:
            raise self.src.fail("F6503", f"{self.what}: asterisk in a repeated value")
        self.repeat_left = r - 1
        self.repeated = value
        return value


def read_statement(src: Records, kinds: str, values: List, what: str = "") -> None:
    """One free-format read statement into `values`, one target per letter
    of `kinds` (i integer, r real, f flag); a null value, and every target
    after a slash, keep the value they hold."""
    what = what or f"line {src.count + 1}"
    scanner = _Scanner(src, what)
    for k, kind in enumerate(kinds):
        value = scanner.next()
        if value is None:
            break
        if not value:
            continue
        if kind != "f" and value[0] in _OPENERS:
            raise src.fail("F6504", f"{what}: character or complex constant given to a number")
        values[k] = _CONVERT[kind](src, what, value)


def read_text(src: Records, width: int, what: str = "") -> bytes:
    """One edited read of `width` characters: the record's first `width`
    bytes, filled up with blanks."""
    rec = src.need(what or f"line {src.count + 1}")
    return rec[:width].ljust(width, b" ")


def read_values(src: Records, kinds: str, start: Sequence, what: str = "") -> List:
    """read_statement into a copy of `start`."""
    values = list(start)
    read_statement(src, kinds, values, what)
    return values
