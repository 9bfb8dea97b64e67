"""Cases from named parameters: a small TOML file becomes the control file
DCPIPEC, the grid file GRID.INP, where walls are given WALLS.INP, where
solid blocks or a developed inlet are given BLOCKS.INP, and, where
a setting differs from the program's default, the settings file
ductflow.toml.

    [geometry]  shape = "channel" | "pipe" | "annulus", length (or
                length_in_diameters), height (channel), radius (pipe, or the
                outer radius of an annulus), inner_radius or radius_ratio
                (annulus)
    [grid]      nx, ny (cells); x_ratio | x_tanh (towards the inlet);
                y_ratio | y_tanh, y_towards = "walls" | "south" | "north"
    [flow]      reynolds (on the hydraulic diameter), prandtl; or density,
                viscosity, velocity (the inlet velocity)
    [heat]      solve, inlet_temperature
    [walls.south], [walls.north]
                kind = "default" | "temperature" | "heat_flux" | "adiabatic",
                value, x_start, x_end, stations = [[x, value], ...]
    [time]      steps, dt, output_every, scheme = "euler" | "three-level",
                initial_velocity, results_file, write_results
    [numerics]  max_outer, convergence (relative) | convergence_limit
                (absolute), divergence_limit, relaxation, inner_reduction,
                sweeps, blending, alpha, monitor = [i, j], reference = [i, j];
                preset = "speed" | "specified", and the keys of the
                settings file ductflow.toml: pressure_solver,
                pressure_coupling, pseudo_time_step, threads,
                append_results, stop, tolerance, on_stall
    [output]    print_initial, print_final, trace
    [inlet]     profile = "uniform" | "developed"
    [blocks]    step_height, step_length (a step at the inlet); rib_height,
                rib_width, rib_pitch, rib_count, rib_start, rib_wall =
                "south" | "north" | "both" (ribs); solids = [[x_start, x_end,
                y_start, y_end(, "temperature" | "conducting", value)],
                ...]; written as BLOCKS.INP

Every value has a default except the geometry and the grid's cell counts;
docs/studies.md gives them all. A key that is not known, a value of the
wrong kind or out of range, and a combination that cannot be met are refused
with the key's name and the reason (CaseError).
"""

from __future__ import annotations

import argparse
import functools
import math
import os
import sys
import tomllib
from array import array
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .cli import VersionAction
from . import writers
from .folders import inside, name_fault
from .readers import MAX_GRID_NODES as MAX_NODES
from .readers import Control, Wall
from .writers import f32, real_text  # noqa: F401  (the case tool's numbers)

# The files a run reads and writes under names of its own: an unsteady
# results file of one of these names would overwrite it.
RUN_FILES = (
    "DCPIPEC",
    "GRID.INP",
    "WALLS.INP",
    "BLOCKS.INP",
    "OUTC.TXT",
    "OUTPUTC.PLT",
    "OUTRESC.TXT",
    writers.SETTINGS,
    "ductflow-run.json",
)

# The convergence limit is the largest of the residual sums of u, v, mass
# and t at which the outer iterations stop. A sum adds one term per cell, so
# the default asks for a mean residual per cell of 5e-8 of the inflow: on the
# 82 x 42 channel that is 1.6e-4, just above the single-precision floor of
# the sums there.
DEFAULT_CONVERGENCE = 5.0e-8

# The keys of the settings file, in the order it is written, with the
# program's defaults: a setting at its default is not written.
SETTINGS_KEYS = (
    "pressure_solver",
    "pressure_coupling",
    "pseudo_time_step",
    "threads",
    "append_results",
    "stop",
    "tolerance",
    "on_stall",
)
PROGRAM_SETTINGS: Dict[str, Any] = {
    "pressure_solver": "sip",
    "pressure_coupling": "simple",
    "pseudo_time_step": 0,
    "threads": "auto",
    "append_results": False,
    "stop": "specified",
}
# A new case runs the fast path unless it asks for the specified one: the
# multigrid pressure solve, SIMPLEC with the pressure unrelaxed, each cell's
# own pseudo time step, and the stop on the scaled residuals, which means
# the same on every grid, with a run at its precision floor ended stalled.
SPEED_PRESET: Dict[str, Any] = {
    "pressure_solver": "multigrid",
    "pressure_coupling": "simplec",
    "pseudo_time_step": "auto",
    "stop": "scaled",
}
PRESETS = ("speed", "specified")
# The tolerance of a new case: "auto", derived by the run from its own
# residuals' round-off level, at least LEAST_TOLERANCE. A fixed tolerance
# lies below the precision floor on a fine grid (the floor grows with the
# node count) and is never met; the derived one is met as soon as the
# residuals reach the floor, on every grid.
DEFAULT_TOLERANCE = "auto"
# No equation's cells out of balance, all together, by more than this share
# of what the case carries through them: the least the derived tolerance is.
LEAST_TOLERANCE = 1.0e-4
# How long the run asks the residuals to stay below the tolerance, as its
# verdict counts it, so that a trough of a band about the tolerance is not
# taken for convergence.
SPAN_BELOW = (
    "3 iterations in a row and a tenth of the outer iterations made "
    "(a fifth once they have gone back above it)"
)


class CaseError(ValueError):
    """A case that cannot be written: `key` names the offending value."""

    def __init__(self, key: str, reason: str):
        super().__init__(f"{key}: {reason}")
        self.key = key
        self.reason = reason


# ---------------------------------------------------------------------------
# Reading the table with its key names


_SCHEMA: Dict[str, Tuple[str, ...]] = {
    "": (
        "title",
        "geometry",
        "grid",
        "flow",
        "heat",
        "walls",
        "time",
        "numerics",
        "output",
        "inlet",
        "blocks",
    ),
    "inlet": ("profile",),
    "blocks": (
        "step_height",
        "step_length",
        "rib_height",
        "rib_width",
        "rib_pitch",
        "rib_count",
        "rib_start",
        "rib_wall",
        "solids",
    ),
    "geometry": (
        "shape",
        "length",
        "length_in_diameters",
        "height",
        "radius",
        "inner_radius",
        "radius_ratio",
    ),
    "grid": ("nx", "ny", "x_ratio", "x_tanh", "y_ratio", "y_tanh", "y_towards"),
    "flow": ("reynolds", "prandtl", "density", "viscosity", "velocity"),
    "heat": ("solve", "inlet_temperature"),
    "walls": ("south", "north"),
    "walls.south": ("kind", "value", "x_start", "x_end", "stations"),
    "walls.north": ("kind", "value", "x_start", "x_end", "stations"),
    "time": (
        "steps",
        "dt",
        "output_every",
        "scheme",
        "initial_velocity",
        "results_file",
        "write_results",
    ),
    "numerics": (
        "preset",
        *SETTINGS_KEYS,
        "max_outer",
        "convergence",
        "convergence_limit",
        "divergence_limit",
        "relaxation",
        "inner_reduction",
        "sweeps",
        "blending",
        "alpha",
        "monitor",
        "reference",
    ),
    "output": ("print_initial", "print_final", "trace"),
}


def check_keys(table: Dict[str, Any], prefix: str = "") -> None:
    """Refuses every key the schema does not know, naming it."""
    known = _SCHEMA[prefix]
    for key, value in table.items():
        name = f"{prefix}.{key}" if prefix else key
        if key not in known:
            raise CaseError(name, "unknown key (known here: " + ", ".join(known) + ")")
        if name in _SCHEMA:
            if not isinstance(value, dict):
                raise CaseError(name, "must be a table")
            check_keys(value, name)


class _Table:
    """Typed access to one table of the case, with the key's full name in
    every refusal."""

    def __init__(self, data: Dict[str, Any], name: str):
        self.data = data
        self.name = name

    def key(self, k: str) -> str:
        return f"{self.name}.{k}" if self.name else k

    def has(self, k: str) -> bool:
        return k in self.data

    def real(
        self,
        k: str,
        default: Optional[float] = None,
        *,
        positive: bool = False,
        minimum: Optional[float] = None,
        maximum: Optional[float] = None,
        what: str = "",
    ) -> float:
        if k not in self.data:
            if default is None:
                raise CaseError(self.key(k), f"missing: give {what or 'a number'}")
            return default
        v = self.data[k]
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise CaseError(self.key(k), f"must be a number, not {v!r}")
        v = float(v)
        if not math.isfinite(v):
            raise CaseError(self.key(k), "must be finite")
        if abs(v) > 3.0e38:
            raise CaseError(self.key(k), "beyond the single-precision range of the program")
        if positive and not v > 0:
            raise CaseError(self.key(k), f"must be positive, not {v:g}")
        if minimum is not None and v < minimum:
            raise CaseError(self.key(k), f"must be at least {minimum:g}, not {v:g}")
        if maximum is not None and v > maximum:
            raise CaseError(self.key(k), f"must be at most {maximum:g}, not {v:g}")
        return v

    def integer(
        self,
        k: str,
        default: Optional[int] = None,
        *,
        minimum: int = 1,
        maximum: int = 2**31 - 1,
        what: str = "",
    ) -> int:
        if k not in self.data:
            if default is None:
                raise CaseError(self.key(k), f"missing: give {what or 'a whole number'}")
            return default
        v = self.data[k]
        if isinstance(v, bool) or not isinstance(v, int):
            raise CaseError(self.key(k), f"must be a whole number, not {v!r}")
        if not minimum <= v <= maximum:
            raise CaseError(self.key(k), f"must be between {minimum} and {maximum}, not {v}")
        return v

    def flag(self, k: str, default: bool) -> bool:
        v = self.data.get(k, default)
        if not isinstance(v, bool):
            raise CaseError(self.key(k), f"must be true or false, not {v!r}")
        return v

    def choice(self, k: str, default: Optional[str], choices: Sequence[str]) -> str:
        if k not in self.data:
            if default is None:
                raise CaseError(self.key(k), "missing: give one of " + ", ".join(choices))
            return default
        v = self.data[k]
        if v not in choices:
            raise CaseError(self.key(k), f"{v!r} is not one of " + ", ".join(choices))
        return v

    def text(self, k: str, default: str, length: int) -> str:
        v = self.data.get(k, default)
        if not isinstance(v, str):
            raise CaseError(self.key(k), f"must be a string, not {v!r}")
        if len(v) > length or "\n" in v or "\r" in v:
            raise CaseError(self.key(k), f"must be one line of at most {length} characters")
        return v

    def reals4(self, k: str, default: Sequence[float], lo: float, hi: float) -> List[float]:
        """Four values, for u, v, p and t; one number stands for all four."""
        v = self.data.get(k, list(default))
        if isinstance(v, (int, float)) and not isinstance(v, bool):
            v = [v] * 4
        if (
            not isinstance(v, list)
            or len(v) != 4
            or any(isinstance(e, bool) or not isinstance(e, (int, float)) for e in v)
        ):
            raise CaseError(self.key(k), "must be a number or a list of four numbers (u, v, p, t)")
        for e in v:
            if not (math.isfinite(e) and lo <= e <= hi):
                raise CaseError(self.key(k), f"values must lie in [{lo:g}, {hi:g}], not {e!r}")
        return [float(e) for e in v]

    def node(self, k: str) -> Optional[Tuple[int, int]]:
        if k not in self.data:
            return None
        v = self.data[k]
        if (
            not isinstance(v, list)
            or len(v) != 2
            or any(isinstance(e, bool) or not isinstance(e, int) for e in v)
        ):
            raise CaseError(self.key(k), "must be a node [i, j] of two whole numbers")
        return int(v[0]), int(v[1])

    def sub(self, k: str) -> "_Table":
        return _Table(self.data.get(k, {}), self.key(k))


# ---------------------------------------------------------------------------
# Grid lines, as the grid tool makes them


@functools.lru_cache(maxsize=256)
def fractions(n: int, law: str, value: float, side: str) -> Tuple[float, ...]:
    """Fractions 0 = f(0) < ... < f(n) = 1 of the grid lines of n cells;
    side is "low" (south or inlet), "high" (north) or "both"."""
    f = [0.0] * (n + 1)
    if law == "tanh":
        b = value
        for k in range(n + 1):
            xi = k / n
            if side == "low":
                f[k] = 1.0 + math.tanh(b * (xi - 1.0)) / math.tanh(b)
            elif side == "high":
                f[k] = math.tanh(b * xi) / math.tanh(b)
            else:
                f[k] = 0.5 * (1.0 + math.tanh(b * (xi - 0.5)) / math.tanh(0.5 * b))
    else:
        q = value if law == "ratio" else 1.0
        sizes = []
        for k in range(n):
            steps = k if side == "low" else (n - 1 - k if side == "high" else min(k, n - 1 - k))
            try:
                sizes.append(math.pow(q, steps))
            except OverflowError:
                sizes.append(math.inf)
        total = 0.0
        for s in sizes:
            total += s
        if not math.isfinite(total):
            raise ValueError(
                f"a ratio of {q:g} over {n} cells is beyond the range of the " "arithmetic"
            )
        run = 0.0
        for k in range(n):
            run += sizes[k]
            f[k + 1] = run / total
    f[0], f[n] = 0.0, 1.0
    return tuple(f)  # shared by the cases of a study: not to be changed


def grid_lines(a: float, b: float, fr: Sequence[float]) -> array:
    """Grid lines in single precision, as array.array("f")."""
    g = [a + (b - a) * v for v in fr]
    g[0], g[-1] = a, b
    return array("f", g)


def refine_lines(lines: array, factor: int) -> array:
    """Each cell of `lines` divided into `factor` equal cells, so that the
    coarse grid's lines stay lines of the fine grid."""
    if factor == 1:
        return lines
    coarse = list(lines)
    out = [coarse[0]]
    for k in range(len(coarse) - 1):
        for m in range(1, factor + 1):
            out.append(coarse[k] + (coarse[k + 1] - coarse[k]) * m / factor)
    out[-1] = coarse[-1]
    return array("f", out)


def grid_text(x: array, y: array) -> str:
    return _grid_text(x.tobytes(), y.tobytes())


@functools.lru_cache(maxsize=64)
def _grid_text(xb: bytes, yb: bytes) -> str:
    # The cases of a study mostly share their grid: its text is formed once.
    x, y = array("f"), array("f")
    x.frombytes(xb)
    y.frombytes(yb)
    return writers.grid_text(x, y)


# ---------------------------------------------------------------------------
# The case


WALL_KINDS = {"default": 0, "temperature": 1, "heat_flux": 2, "adiabatic": 3}


@dataclass
class Case:
    """A case with every value derived: what the three files hold."""

    title: str
    shape: str
    length: float
    y_south: float
    y_north: float
    hydraulic_diameter: float
    x: array  # grid lines x(1)..x(ni-1), single precision
    y: array
    density: float
    viscosity: float
    velocity: float
    reynolds: float
    prandtl: float
    solve_t: bool
    inlet_temperature: float
    unsteady: bool
    steps: int
    dt: float
    output_every: int
    time_blend: float
    initial_velocity: float
    results_file: str
    write_results: bool
    max_outer: int
    convergence_limit: float
    convergence: float
    divergence_limit: float
    alpha: float
    relaxation: List[float]
    inner_reduction: List[float]
    sweeps: List[int]
    blending: List[float]
    monitor: Tuple[int, int]
    reference: Tuple[int, int]
    print_initial: bool
    print_final: bool
    trace: bool
    walls: Optional[Tuple[Wall, Wall]]
    inflow: float
    # The block file's text (None: no file): the inlet profile and the
    # solid rectangles.
    blocks: Optional[str] = None
    notes: List[str] = field(default_factory=list)
    preset: str = "specified"
    # The settings file's keys as written (empty: no file) and every
    # setting's effective value.
    settings: Dict[str, Any] = field(default_factory=dict)
    effective: Dict[str, Any] = field(default_factory=lambda: dict(PROGRAM_SETTINGS))
    given_settings: Tuple[str, ...] = ()  # those the case gave, not its preset

    @property
    def ni(self) -> int:
        return len(self.x) + 1

    @property
    def nj(self) -> int:
        return len(self.y) + 1

    @property
    def axisymmetric(self) -> bool:
        return self.shape != "channel"

    # -- the files ----------------------------------------------------------
    def control(self) -> Control:
        """The values of the control file."""
        v = self.inlet_temperature
        return Control(
            title=self.title,
            write_unsteady=self.write_results,
            trace=self.trace,
            axisymmetric=self.axisymmetric,
            print_initial=self.print_initial,
            print_final=self.print_final,
            unsteady=self.unsteady,
            max_outer=self.max_outer,
            monitor=self.monitor,
            reference=self.reference,
            convergence=self.convergence_limit,
            divergence=self.divergence_limit,
            alpha=self.alpha,
            density=self.density,
            viscosity=self.viscosity,
            prandtl=self.prandtl,
            hot_wall=v,
            u_init=self.initial_velocity,
            t_init=v,
            num_time_steps=self.steps,
            output_every=self.output_every,
            dt=self.dt,
            time_blend=self.time_blend,
            solve=(True, True, True, self.solve_t),
            relax=tuple(self.relaxation),
            inner_tol=tuple(self.inner_reduction),
            sweeps=tuple(self.sweeps),
            blend=tuple(self.blending),
            unsteady_file=self.results_file,
        )

    def control_text(self) -> str:
        return writers.control_text(self.control())

    def grid_text(self) -> str:
        return grid_text(self.x, self.y)

    def walls_text(self) -> Optional[str]:
        return None if self.walls is None else writers.walls_text(self.walls)

    def files(self) -> Dict[str, str]:
        out = {"DCPIPEC": self.control_text(), "GRID.INP": self.grid_text()}
        walls = self.walls_text()
        if walls is not None:
            out["WALLS.INP"] = walls
        if self.blocks is not None:
            out["BLOCKS.INP"] = self.blocks
        if self.settings:
            note = f'Written by ductflow-case: numerics.preset = "{self.preset}"'
            out[writers.SETTINGS] = writers.settings_text(self.settings, note)
        return out

    def stdin_text(self) -> bytes:
        """What the program is given on its standard input."""
        return (self.results_file + "\n").encode() if self.unsteady else b""

    def derived(self) -> List[str]:
        """What was derived, one line each, for the user to check."""
        x, y = list(self.x), list(self.y)
        d = [
            f"{self.shape}: length {self.length:g}, y from {self.y_south:g} to "
            f"{self.y_north:g}, hydraulic diameter {self.hydraulic_diameter:g}",
            f"grid: {len(x) - 1} x {len(y) - 1} cells, {self.ni} x {self.nj} nodes; smallest cell "
            f"{_smallest_width(x):.4g} x {_smallest_width(y):.4g}",
            f"flow: density {self.density:g}, viscosity {self.viscosity:.6g}, inlet velocity "
            f"{self.velocity:g}, Reynolds number {self.reynolds:.6g} on the hydraulic diameter",
            f"inflow {self.inflow:.6g} ({'per radian' if self.axisymmetric else 'per unit depth'})",
            *self._stop_lines(x, y),
            f"monitoring node ({self.monitor[0]}, {self.monitor[1]}) at x = "
            f"{0.5 * (x[self.monitor[0] - 2] + x[self.monitor[0] - 1]):.4g}, pressure reference "
            f"node ({self.reference[0]}, {self.reference[1]})",
        ]
        if self.blocks is not None:
            count, profile = self.blocks.split("\n")[0].split()
            d.append(
                f"blocks: {count} solid rectangles in BLOCKS.INP, "
                f"{'developed' if profile == '1' else 'uniform'} inlet profile"
            )
        if self.solve_t:
            d.append(
                f"temperature solved, Prandtl number {self.prandtl:g}, inlet temperature "
                f"{self.inlet_temperature:g}"
            )
        if self.unsteady:
            d.append(
                f"unsteady: {self.steps} steps of {self.dt:g}, results every "
                f"{self.output_every} in {self.results_file}"
            )
        return d + self._settings_lines() + self.notes

    def _stop_lines(self, x: Sequence[float], y: Sequence[float]) -> List[str]:
        if self.effective["stop"] == "scaled":
            # The references as the program forms them from the inlet, where
            # the velocity is uniform: momentum flux = inflow x velocity.
            tol = self.effective["tolerance"]
            momentum = self.inflow * self.velocity
            if tol == "auto":
                return [
                    f"stop: the scaled residuals below the derived tolerance for {SPAN_BELOW}: "
                    f"the larger of {LEAST_TOLERANCE:g} and the residuals' own round-off "
                    "level (2^-24 x the sum of the magnitudes of each equation's terms, over the "
                    f"same references: u and v over the inflow's momentum flux {momentum:.6g}, "
                    f"mass over the inflow {self.inflow:.6g}"
                    + (", t over the heat the case carries" if self.solve_t else "")
                    + "), formed by the run every 8 outer iterations and recorded in its listing "
                    "and summary, so that the stop lies just above the precision floor on every "
                    "grid" + (" (as given)" if "tolerance" in self.given_settings else ""),
                ] + self._stall_lines()
            return [
                f"stop: the scaled residuals below the tolerance {tol:g} for {SPAN_BELOW}: "
                f"u and v below {tol:g} x the inflow's momentum flux {momentum:.6g} "
                f"= {tol * momentum:.4g}, mass below {tol:g} x the inflow {self.inflow:.6g} "
                f"= {tol * self.inflow:.4g}"
                + (", t below it times the heat the case carries" if self.solve_t else "")
                + " (as given)",
            ] + self._stall_lines()
        if self.convergence:
            line = (
                f"convergence limit {self.convergence_limit:.4g} (the largest residual sum; "
                f"{self.convergence:.3g} of the inflow per cell over "
                f"{(len(x) - 1) * (len(y) - 1)} cells)"
            )
        else:
            line = f"convergence limit {self.convergence_limit:.4g} (as given)"
        return [line]

    def _stall_lines(self) -> List[str]:
        return [
            "stall: a run whose residuals stop falling at the precision floor while its "
            "monitor values no longer change ends stalled"
            + (
                " (it goes on to max_outer)"
                if self.effective.get("on_stall") == "continue"
                else " there"
            )
        ]

    def _settings_lines(self) -> List[str]:
        if not self.settings:
            return [
                f'settings: the program\'s defaults, no {writers.SETTINGS} (preset "specified")'
            ]
        words = ", ".join(f"{k} {_setting_text(v)}" for k, v in self.settings.items())
        line = f'settings in {writers.SETTINGS} (preset "{self.preset}"): {words}'
        if self.effective["pressure_coupling"] == "simplec" and self.relaxation[2] == 1.0:
            line += "; p unrelaxed (1.0) in the control file, as SIMPLEC needs"
        return [line]


def _setting_text(v: Any) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    return f"{v:g}" if isinstance(v, float) else str(v)


def _settings(nu: "_Table") -> Tuple[str, Dict[str, Any], Dict[str, Any], Tuple[str, ...]]:
    """The preset, the settings file's keys to write, every setting's
    effective value and the keys the case gave, each checked against the
    ranges the program accepts. A case that gives a convergence limit asks
    for the specified stop, unless it also asks for the scaled one, which
    the limit does not belong to."""
    preset = nu.choice("preset", "speed", PRESETS)
    base = dict(PROGRAM_SETTINGS)
    limit_given = [k for k in ("convergence", "convergence_limit") if nu.has(k)]
    if preset == "speed":
        base.update(SPEED_PRESET)
        if limit_given:
            base["stop"] = "specified"
    eff: Dict[str, Any] = {}
    eff["pressure_solver"] = nu.choice(
        "pressure_solver", base["pressure_solver"], ("sip", "multigrid")
    )
    eff["pressure_coupling"] = nu.choice(
        "pressure_coupling", base["pressure_coupling"], ("simple", "simplec")
    )
    step = nu.data.get("pseudo_time_step", base["pseudo_time_step"])
    if step != "auto":
        if isinstance(step, bool) or not isinstance(step, (int, float)):
            raise CaseError(
                nu.key("pseudo_time_step"), f'must be "auto" or a number >= 0, not {step!r}'
            )
        if nu.has("pseudo_time_step"):
            nu.real("pseudo_time_step", minimum=0.0)  # finite, in single precision, >= 0
    eff["pseudo_time_step"] = step
    threads = nu.data.get("threads", "auto")
    if threads != "auto" and (
        isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= 256
    ):
        raise CaseError(
            nu.key("threads"), f'must be "auto" or a whole number from 1 to 256, not {threads!r}'
        )
    eff["threads"] = threads
    eff["append_results"] = nu.flag("append_results", False)
    eff["stop"] = nu.choice("stop", base["stop"], ("specified", "scaled"))
    if eff["stop"] == "scaled":
        if limit_given:
            raise CaseError(
                nu.key(limit_given[0]),
                'is the limit of the specified stop; the scaled stop (numerics.stop = "scaled")'
                " takes numerics.tolerance",
            )
        tolerance = nu.data.get("tolerance", DEFAULT_TOLERANCE)
        if tolerance == "auto":
            eff["tolerance"] = "auto"
        elif isinstance(tolerance, str):
            raise CaseError(
                nu.key("tolerance"),
                f'must be "auto" or a number above 0 and at most 1, not {tolerance!r}',
            )
        else:
            eff["tolerance"] = nu.real("tolerance", positive=True, maximum=1.0)
    elif nu.has("tolerance"):
        raise CaseError(
            nu.key("tolerance"),
            'belongs to the scaled stop (numerics.stop = "scaled"); the specified stop takes '
            "numerics.convergence or numerics.convergence_limit",
        )
    if nu.has("on_stall"):
        eff["on_stall"] = nu.choice("on_stall", None, ("stop", "continue"))
    written = {}
    for k in SETTINGS_KEYS:
        if k not in eff:
            continue
        if k in ("tolerance", "on_stall") or eff[k] != PROGRAM_SETTINGS[k]:
            written[k] = eff[k]
    given = tuple(k for k in SETTINGS_KEYS if nu.has(k))
    return preset, written, eff, given


def _title(shape: str, t: _Table, length: float, y0: float, y1: float, re: float) -> str:
    if t.has("title"):
        return t.text("title", "", 80)
    dims = {
        "channel": f"H = {y1 - y0:g}",
        "pipe": f"R = {y1:g}",
        "annulus": f"RI = {y0:g}  RO = {y1:g}",
    }[shape]
    return f"{shape.upper()}  {dims}  L = {length:g}  RE = {re:.6g}"[:80]


def _smallest_width(lines: Sequence[float]) -> float:
    return min(b - a for a, b in zip(lines, lines[1:]))


def _inflow_area(shape: str, y: array, open_row=lambda j: True) -> float:
    """Inlet area as the program sums it: per unit depth, or per radian
    (the mean radius of each face times its height), over the rows that
    `open_row` (the node row j) leaves open."""
    area = 0.0
    yy = list(y)
    for j in range(1, len(yy)):
        r = 1.0 if shape == "channel" else 0.5 * (yy[j - 1] + yy[j])
        if open_row(j + 1):
            area += (yy[j] - yy[j - 1]) * r
    return area


@functools.lru_cache(maxsize=256)
def _checked_lines(
    axis: str, a: float, b: float, n: int, law: str, value: float, side: str, factor: int
) -> Tuple[Optional[array], str]:
    """The grid lines of one direction, or None and why they cannot be. The
    cases of a study mostly share them: they are formed and checked once,
    and the array is shared (not to be changed)."""
    try:
        g = refine_lines(grid_lines(a, b, fractions(n, law, value, side)), factor)
    except (ValueError, OverflowError) as e:
        return None, str(e)
    if not all(p < q for p, q in zip(g, g[1:])):
        return None, (
            f"grid lines in {axis} fall together in single "
            "precision: use fewer cells or weaker clustering"
        )
    centres = array("f", [0.5 * (p + q) for p, q in zip(g, g[1:])])
    if not all(p < q for p, q in zip(centres, centres[1:])):
        return None, (
            f"cell centres in {axis} fall together in single "
            "precision: use fewer cells or weaker clustering"
        )
    # The grid tool's limits of what the solver handles well: a cell
    # below 1e-5 of the extent loses its width to single precision, and
    # neighbouring cells more than twice apart in size cost the face
    # interpolation its order.
    widths = [q - p for p, q in zip(g, g[1:])]
    extent = g[-1] - g[0]
    if min(widths) < 1e-5 * extent:
        return None, (
            f"the smallest cell in {axis}, {min(widths):.3g}, is "
            f"below 1e-5 of the extent ({extent:.7g}), too small for the "
            "program's single precision; use fewer cells or weaker clustering"
        )
    if len(widths) > 1:
        ratio = max(max(q / p, p / q) for p, q in zip(widths, widths[1:]))
        if ratio > 2.0 * (1 + 1e-6):
            return None, (
                f"neighbouring cells in {axis} differ in size by a "
                f"factor of {ratio:.4g}, more than the 2 the program handles "
                "well; use a ratio nearer 1, weaker clustering or more cells"
            )
    return g, ""


def derive(data: Dict[str, Any], grid_factor: int = 1) -> Case:
    """The case of a parsed TOML table; `grid_factor` > 1 divides every cell
    of the grid into that many in each direction (refinement studies)."""
    check_keys(data)
    top = _Table(data, "")
    g = top.sub("geometry")
    shape = g.choice("shape", None, ("channel", "pipe", "annulus"))
    allowed = {
        "channel": {"height"},
        "pipe": {"radius"},
        "annulus": {"radius", "inner_radius", "radius_ratio"},
    }[shape]
    for k in ("height", "radius", "inner_radius", "radius_ratio"):
        if g.has(k) and k not in allowed:
            raise CaseError(
                g.key(k),
                f"does not belong to a {shape} (give " + " or ".join(sorted(allowed)) + ")",
            )
    if shape == "channel":
        y0, y1 = 0.0, g.real("height", what="the channel height", positive=True)
    elif shape == "pipe":
        y0, y1 = 0.0, g.real("radius", what="the pipe radius", positive=True)
    else:
        y1 = g.real("radius", what="the outer radius", positive=True)
        if g.has("inner_radius") and g.has("radius_ratio"):
            raise CaseError(g.key("radius_ratio"), "give inner_radius or radius_ratio, not both")
        if g.has("radius_ratio"):
            ratio = g.real("radius_ratio")
            if not 0.0 < ratio < 1.0:
                raise CaseError(g.key("radius_ratio"), f"must lie between 0 and 1, not {ratio:g}")
            y0 = ratio * y1
        else:
            y0 = g.real("inner_radius", what="the inner radius (or radius_ratio)", positive=True)
            if not y0 < y1:
                raise CaseError(
                    g.key("inner_radius"), f"must be below geometry.radius ({y1:g}), not {y0:g}"
                )
    dh = 2.0 * (y1 - y0)
    if g.has("length") and g.has("length_in_diameters"):
        raise CaseError(
            g.key("length_in_diameters"), "give length or length_in_diameters, " "not both"
        )
    if g.has("length_in_diameters"):
        length = g.real("length_in_diameters", positive=True) * dh
    else:
        length = g.real("length", what="the duct length (or length_in_diameters)", positive=True)

    # -- grid ---------------------------------------------------------------
    gr = top.sub("grid")
    nx = gr.integer("nx", what="the number of cells along the duct")
    ny = gr.integer("ny", what="the number of cells across the duct")
    laws = {}
    for axis in ("x", "y"):
        given = [k for k in (f"{axis}_ratio", f"{axis}_tanh") if gr.has(k)]
        if len(given) > 1:
            raise CaseError(
                gr.key(given[1]), f"only one clustering law in {axis}: " f"{given[0]} is given too"
            )
        if given:
            k = given[0]
            v = gr.real(k, positive=True)
            laws[axis] = ("ratio" if k.endswith("ratio") else "tanh", v)
        else:
            laws[axis] = ("uniform", 1.0)
    if gr.has("y_towards") and laws["y"][0] == "uniform":
        raise CaseError(gr.key("y_towards"), "needs y_ratio or y_tanh")
    towards = gr.choice("y_towards", "walls", ("walls", "south", "north"))
    y_side = {"walls": "both", "south": "low", "north": "high"}[towards]
    if shape == "pipe" and towards == "walls":
        y_side = "high"  # a pipe's only wall is the north one; its south is the axis
    if (nx * grid_factor + 2) * (ny * grid_factor + 2) > MAX_NODES:
        raise CaseError(
            gr.key("nx"),
            f"{nx * grid_factor} x {ny * grid_factor} cells exceed "
            f"the {MAX_NODES} nodes the program accepts",
        )

    def law_key(axis: str) -> str:
        law = laws[axis][0]
        return gr.key(f"n{axis}" if law == "uniform" else f"{axis}_{law}")

    lines = {}
    for axis, (a, b, n, side) in (("x", (0.0, length, nx, "low")), ("y", (y0, y1, ny, y_side))):
        g, problem = _checked_lines(axis, a, b, n, *laws[axis], side, grid_factor)
        if g is None:
            raise CaseError(law_key(axis), problem)
        lines[axis] = g
    x, y = lines["x"], lines["y"]
    nx, ny = len(x) - 1, len(y) - 1
    ni, nj = nx + 2, ny + 2

    # -- time ---------------------------------------------------------------
    tm = top.sub("time")
    steps = tm.integer("steps", 1, minimum=1)
    unsteady = top.has("time") and (steps > 1 or tm.has("dt") or tm.has("scheme"))
    dt = tm.real("dt", 1.0, positive=True)
    output_every = tm.integer("output_every", 1, minimum=1)
    scheme = tm.choice("scheme", "euler", ("euler", "three-level"))
    time_blend = 1.0 if scheme == "three-level" else 0.0
    results_file = tm.text("results_file", "UNSTEADY.BIN", 20)
    if not results_file.strip() or " " in results_file:
        raise CaseError(tm.key("results_file"), "must be a file name without blanks")
    # The program writes the file in the case folder under this name.
    fault = name_fault(results_file)
    if fault is None and results_file in RUN_FILES:
        fault = f"{results_file!r} is a file of the run itself: give another name"
    if fault is not None:
        raise CaseError(tm.key("results_file"), fault)
    write_results = tm.flag("write_results", unsteady)
    if write_results and not unsteady:
        raise CaseError(
            tm.key("write_results"), "needs an unsteady run (time.steps > 1 or " "time.dt)"
        )

    # -- flow ---------------------------------------------------------------
    fl = top.sub("flow")
    density = fl.real("density", 1.0, positive=True)
    prandtl = fl.real("prandtl", 1.0, positive=True)
    given = [k for k in ("reynolds", "viscosity", "velocity") if fl.has(k)]
    if len(given) == 3:
        raise CaseError(
            fl.key("velocity"),
            "reynolds, viscosity and velocity together "
            "over-determine the flow: give two of them",
        )
    if unsteady and fl.has("velocity") and fl.real("velocity") != 1.0:
        raise CaseError(
            fl.key("velocity"),
            "an unsteady run has the inlet velocity 1 "
            "(the program sets it at every step): leave velocity out or give 1",
        )
    if fl.has("reynolds"):
        re = fl.real("reynolds", positive=True)
        if fl.has("viscosity"):
            viscosity = fl.real("viscosity", positive=True)
            velocity = re * viscosity / (density * dh)
            if unsteady and f32(velocity) != 1.0:
                raise CaseError(
                    fl.key("viscosity"),
                    f"gives the inlet velocity {velocity:g}, "
                    "but an unsteady run has the inlet velocity 1: leave viscosity "
                    "out",
                )
        else:
            velocity = fl.real("velocity", 1.0, positive=True)
            viscosity = density * velocity * dh / re
    else:
        if not fl.has("viscosity"):
            raise CaseError(
                fl.key("reynolds"), "missing: give reynolds, or viscosity and " "velocity"
            )
        viscosity = fl.real("viscosity", positive=True)
        velocity = fl.real(
            "velocity",
            1.0 if unsteady else None,
            positive=True,
            what="the inlet velocity (or flow.reynolds)",
        )
        re = density * velocity * dh / viscosity
    initial_velocity = tm.real("initial_velocity", 0.0 if unsteady else velocity)
    if not unsteady and tm.has("initial_velocity") and initial_velocity != velocity:
        raise CaseError(
            tm.key("initial_velocity"),
            "a steady run starts from its inlet "
            "velocity (the program takes both from one value)",
        )

    # -- walls and heat -----------------------------------------------------
    walls = None
    wt = top.sub("walls")
    heated = False
    if top.has("walls"):
        pair = []
        for side in ("south", "north"):
            w = wt.sub(side)
            kind = WALL_KINDS[w.choice("kind", "default", tuple(WALL_KINDS))]
            wall = Wall(kind, w.real("value", 0.0), w.real("x_start", 0.0), w.real("x_end", length))
            if wall.x_start > wall.x_end:
                raise CaseError(
                    w.key("x_start"),
                    f"({wall.x_start:g}) must not lie beyond " f"x_end ({wall.x_end:g})",
                )
            if w.has("stations"):
                if kind in (0, 3):
                    raise CaseError(
                        w.key("stations"), "only a temperature or heat_flux wall " "has stations"
                    )
                st = w.data["stations"]
                if (
                    not isinstance(st, list)
                    or not st
                    or len(st) > 100000
                    or any(
                        not isinstance(p, list)
                        or len(p) != 2
                        or any(
                            isinstance(e, bool)
                            or not isinstance(e, (int, float))
                            or not math.isfinite(e)
                            for e in p
                        )
                        for p in st
                    )
                ):
                    raise CaseError(
                        w.key("stations"), "must be a list of [x, value] pairs of " "finite numbers"
                    )
                xs = [float(p[0]) for p in st]
                if any(b <= a for a, b in zip(xs, xs[1:])):
                    raise CaseError(
                        w.key("stations"), "x must increase strictly from station " "to station"
                    )
                wall.stations = [(float(p[0]), float(p[1])) for p in st]
            if side == "south" and kind in (1, 2) and shape == "pipe":
                raise CaseError(
                    w.key("kind"),
                    "the south boundary of a pipe is its axis: it "
                    "has no temperature or heat flux (the pipe wall is north)",
                )
            heated = heated or kind in (1, 2)
            pair.append(wall)
        walls = (pair[0], pair[1])
    ht = top.sub("heat")
    solve_t = ht.flag("solve", top.has("heat") or heated)
    if heated and not solve_t:
        raise CaseError(ht.key("solve"), "a heated wall needs the temperature solved")
    inlet_temperature = ht.real("inlet_temperature", 1.0 if solve_t else 0.0)

    # -- numerics -----------------------------------------------------------
    nu = top.sub("numerics")
    preset, settings, effective, given = _settings(nu)
    max_outer = nu.integer("max_outer", 1000)
    # SIMPLEC's velocity corrections need the pressure correction whole.
    p_relax = 1.0 if effective["pressure_coupling"] == "simplec" else 0.2
    relaxation = nu.reals4("relaxation", (0.8, 0.8, p_relax, 1.0), 0.0, 1.0)
    if min(relaxation) <= 0.0:
        raise CaseError(nu.key("relaxation"), "values must be above 0")
    inner = nu.reals4("inner_reduction", (0.2, 0.2, 0.2, 0.2), 0.0, 1.0)
    sw = nu.data.get("sweeps", [5, 5, 20, 5])
    if isinstance(sw, int) and not isinstance(sw, bool):
        sw = [sw] * 4
    if (
        not isinstance(sw, list)
        or len(sw) != 4
        or any(isinstance(e, bool) or not isinstance(e, int) or not 1 <= e <= 100000 for e in sw)
    ):
        raise CaseError(
            nu.key("sweeps"), "must be a whole number or four (u, v, p, t) " "between 1 and 100000"
        )
    blending = nu.reals4("blending", (1.0, 1.0, 1.0, 1.0), 0.0, 1.0)
    alpha = nu.real("alpha", 0.92, minimum=0.0, maximum=1.0)
    divergence = nu.real("divergence_limit", 1.0e10, positive=True)
    # Blocks before the inflow: a block on the inlet takes its rows' share.
    blocks_text, solid = _blocks(top, x, y, length, y0, y1)
    area = _inflow_area(shape, y, lambda j: not solid(2, j))
    inflow = density * velocity * area
    # The momentum residuals are forces: the inflow of momentum sets their scale.
    scale = inflow * max(1.0, velocity) * max(1.0, abs(inlet_temperature) if solve_t else 1.0)
    if nu.has("convergence") and nu.has("convergence_limit"):
        raise CaseError(
            nu.key("convergence_limit"),
            "give convergence (relative) or " "convergence_limit (absolute), not both",
        )
    if nu.has("convergence_limit"):
        limit = nu.real("convergence_limit", positive=True)
        conv = 0.0
    else:
        conv = nu.real("convergence", DEFAULT_CONVERGENCE, positive=True)
        limit = conv * scale * nx * ny
    if not f32(limit) > 0:
        raise CaseError(
            nu.key("convergence"),
            f"gives a limit of {limit:g}, below the " "single-precision range",
        )
    if not limit < divergence:
        raise CaseError(
            nu.key("divergence_limit"),
            f"({divergence:g}) must lie above the " f"convergence limit ({limit:g})",
        )
    monitor = nu.node("monitor")
    reference = nu.node("reference")
    for k, n in (("monitor", monitor), ("reference", reference)):
        if n is not None and not (2 <= n[0] <= ni - 1 and 2 <= n[1] <= nj - 1):
            raise CaseError(
                nu.key(k),
                f"({n[0]}, {n[1]}) is not an interior node of the "
                f"{ni} x {nj} grid (2..{ni - 1}, 2..{nj - 1})",
            )
        if n is not None and solid(*n):
            raise CaseError(nu.key(k), f"({n[0]}, {n[1]}) lies in a solid block")
    if reference is None:
        reference = _fluid_near(solid, 2, 2, ni, nj)
    if monitor is None:
        # Where the flow has developed: at 90 % of the length, mid-height.
        monitor = _fluid_near(solid, min(max(2, round(0.9 * nx)), ni - 1), max(2, nj // 2), ni, nj)

    out = top.sub("output")
    case = Case(
        title=_title(shape, top, length, y0, y1, re),
        shape=shape,
        length=length,
        y_south=y0,
        y_north=y1,
        hydraulic_diameter=dh,
        x=x,
        y=y,
        density=density,
        viscosity=viscosity,
        velocity=velocity,
        reynolds=re,
        prandtl=prandtl,
        solve_t=solve_t,
        inlet_temperature=inlet_temperature,
        unsteady=unsteady,
        steps=steps,
        dt=dt,
        output_every=output_every,
        time_blend=time_blend,
        initial_velocity=initial_velocity,
        results_file=results_file,
        write_results=write_results,
        max_outer=max_outer,
        convergence_limit=limit,
        convergence=conv,
        divergence_limit=divergence,
        alpha=alpha,
        relaxation=relaxation,
        inner_reduction=inner,
        sweeps=list(sw),
        blending=blending,
        monitor=monitor,
        reference=reference,
        print_initial=out.flag("print_initial", False),
        print_final=out.flag("print_final", False),
        trace=out.flag("trace", False),
        walls=walls,
        inflow=inflow,
        blocks=blocks_text,
        preset=preset,
        settings=settings,
        effective=effective,
        given_settings=given,
    )
    for name, v in (("flow.viscosity", viscosity), ("flow.velocity", velocity)):
        if not 1e-30 < abs(f32(v)) < 3e38:
            raise CaseError(name, f"derived as {v:g}: beyond the single-precision range")
    return case


# A block's heat in the block file: "insulated" 0, "temperature" 1, "conducting" 2.
BLOCK_HEAT = {"insulated": 0, "temperature": 1, "conducting": 2}


def _blocks(top: "_Table", x: array, y: array, length: float, y0: float, y1: float):
    """The block file's text of the [inlet] and [blocks] tables (None when
    neither asks for anything), and whether interior node (i, j) is solid,
    by the program's rule: a cell whose centre lies in a block."""
    inlet = top.sub("inlet").choice("profile", "uniform", ("uniform", "developed"))
    bt = top.sub("blocks")
    height = y1 - y0
    rects: List[Tuple[float, float, float, float]] = []
    keys: List[str] = []  # the key each rectangle comes from, for a refusal
    below, above = y0 - height, y1 + height  # past the walls: the blocks are cut there
    if bt.has("step_height"):
        h = bt.real("step_height", maximum=height, positive=True)
        if h >= height:
            raise CaseError(bt.key("step_height"), f"must be below the duct's height {height:g}")
        # Without a length the step closes the inlet over the first column.
        step = bt.real("step_length", 0.0, minimum=0.0, maximum=length)
        rects.append((-length, step if step > 0 else float(x[1]), below, y0 + h))
        keys.append("step_height")
    elif bt.has("step_length"):
        raise CaseError(bt.key("step_length"), "belongs to a step: give blocks.step_height")
    rib_keys = ("rib_height", "rib_width", "rib_pitch", "rib_count", "rib_start", "rib_wall")
    if bt.has("rib_height"):
        h = bt.real("rib_height", positive=True, maximum=height)
        w = bt.real("rib_width", what="the rib's length along the duct", positive=True)
        count = bt.integer("rib_count", 1, maximum=10000)
        pitch = bt.real("rib_pitch", w if count == 1 else None, positive=True, what="the pitch")
        if pitch < w:
            raise CaseError(bt.key("rib_pitch"), f"must be at least the rib width {w:g}")
        start = bt.real("rib_start", 0.5 * length, minimum=0.0, maximum=length)
        wall = bt.choice("rib_wall", "south", ("south", "north", "both"))
        for k in range(count):
            a = start + k * pitch
            if wall in ("south", "both"):
                rects.append((a, a + w, below, y0 + h))
            if wall in ("north", "both"):
                rects.append((a, a + w, y1 - h, above))
        keys += ["rib_width"] * (len(rects) - len(keys))
    else:
        for k in rib_keys[1:]:
            if bt.has(k):
                raise CaseError(bt.key(k), "belongs to ribs: give blocks.rib_height")
    heats: Dict[int, Tuple[int, float]] = {}  # of the rectangles not insulated
    if bt.has("solids"):
        sl = bt.data["solids"]

        def number(e: Any) -> bool:
            return not isinstance(e, bool) and isinstance(e, (int, float)) and math.isfinite(e)

        def heat_of(r: list) -> Optional[Tuple[int, float]]:
            if len(r) == 4:
                return 0, 0.0
            kind = BLOCK_HEAT.get(r[4]) if len(r) == 6 and isinstance(r[4], str) else None
            if kind is None or not number(r[5]) or (kind == 2 and not r[5] > 0):
                return None
            return kind, float(r[5])

        if not isinstance(sl, list) or not all(
            isinstance(r, list)
            and len(r) in (4, 6)
            and all(number(e) for e in r[:4])
            and r[0] < r[1]
            and r[2] < r[3]
            and heat_of(r) is not None
            for r in sl
        ):
            raise CaseError(
                bt.key("solids"),
                "must be a list of [x_start, x_end, y_start, y_end] with x_start < x_end and "
                'y_start < y_end, each with "temperature", t or "conducting", k (k > 0, '
                "relative to the fluid) after them where the block is not insulated",
            )
        for r in sl:
            heats[len(rects)] = heat_of(r)  # type: ignore[assignment]
            rects.append((float(r[0]), float(r[1]), float(r[2]), float(r[3])))
        keys += ["solids"] * len(sl)
    xc = [f32(0.5 * (x[k - 1] + x[k])) for k in range(1, len(x))]
    yc = [f32(0.5 * (y[k - 1] + y[k])) for k in range(1, len(y))]
    cells = [(f32(a), f32(b), f32(c), f32(d)) for a, b, c, d in rects]

    def solid(i: int, j: int) -> bool:
        if not (2 <= i <= len(x) and 2 <= j <= len(y)):
            return False
        cx, cy = xc[i - 2], yc[j - 2]
        return any(a <= cx <= b and c <= cy <= d for a, b, c, d in cells)

    for key, r in zip(keys, cells):
        if not any(r[0] <= cx <= r[1] for cx in xc) or not any(r[2] <= cy <= r[3] for cy in yc):
            raise CaseError(
                bt.key(key), "a block holds no cell of the grid: no cell centre lies in it"
            )
    if not rects and inlet == "uniform":
        return None, solid
    lines = [f"{len(rects)} {1 if inlet == 'developed' else 0}"]
    for k, r in enumerate(rects):
        kind, value = heats.get(k, (0, 0.0))
        lines.append(" ".join(real_text(v) for v in r) + f" {kind} {real_text(value)}")
    return "\n".join(lines) + "\n", solid


def _fluid_near(solid, i: int, j: int, ni: int, nj: int) -> Tuple[int, int]:
    """Node (i, j), or where it is solid the nearest fluid node of its
    column, else of the next columns downstream."""
    for ii in list(range(i, ni)) + list(range(i - 1, 1, -1)):
        for jj in sorted(range(2, nj), key=lambda k: abs(k - j)):
            if not solid(ii, jj):
                return ii, jj
    return i, j


def load(path: str) -> Dict[str, Any]:
    try:
        with open(path, "rb") as f:
            return tomllib.load(f)
    except tomllib.TOMLDecodeError as e:
        raise CaseError("(file)", f"not a TOML file: {e}") from None


def write(case: Case, folder: str, files: Optional[Dict[str, str]] = None) -> List[str]:
    """Writes the case's files (`files` when the caller has formed them)
    into `folder`, made if missing; returns their names. A WALLS.INP or a
    ductflow.toml left from an earlier case without it goes."""
    files = case.files() if files is None else files
    writers.write_files(folder, files)
    for name in ("WALLS.INP", "BLOCKS.INP", writers.SETTINGS):
        stale = inside(folder, name)
        if name not in files and os.path.lexists(stale):
            os.remove(stale)
    return list(files)


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(
        prog="ductflow-case",
        description="Writes a ductflow case (DCPIPEC, GRID.INP, with walls WALLS.INP, with "
        "blocks or a developed inlet BLOCKS.INP and, "
        "with settings other than the program's defaults, ductflow.toml) from a TOML file "
        "of named parameters, and prints what it derived and the settings it wrote.",
        epilog="The keys and their defaults: docs/studies.md.",
    )
    ap.add_argument("--version", action=VersionAction)
    ap.add_argument("case", metavar="CASE.toml")
    ap.add_argument("folder", metavar="DIR", help="folder to write the files into")
    ap.add_argument("-q", "--quiet", action="store_true", help="print nothing but refusals")
    a = ap.parse_args(argv)
    try:
        case = derive(load(a.case))
        names = write(case, a.folder)
    except CaseError as e:
        print(f"ductflow-case: {a.case}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"ductflow-case: {e.filename or a.folder}: {e.strerror}", file=sys.stderr)
        return 1
    if not a.quiet:
        print(f"{a.folder}: " + ", ".join(names))
        for line in case.derived():
            print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
