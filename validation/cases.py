"""Validation cases of ductflow: control files and grid files.

Every case is a folder with DCPIPEC and GRID.INP. Lengths are made
dimensionless with the channel height H, the pipe radius R or the outer
radius ro of an annulus, the velocity with the inlet velocity U = 1 and the
density is 1, so the viscosity sets the Reynolds number.
"""

from __future__ import annotations

import math
import os
import sys
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from ductflow.readers import Control  # noqa: E402
from ductflow.writers import control_text, f32, write_files  # noqa: E402
from ductflow.writers import grid_text as _grid_text  # noqa: E402


def _grid_real(v: float) -> str:
    """The fewest of 6 to 9 significant digits that read back as the same
    single-precision value."""
    for digits in range(6, 10):
        cand = f"{f32(v):.{digits}g}"
        if f32(float(cand)) == f32(v):
            return cand
    return repr(f32(v))


def grid_text(xs: Sequence[float], ys: Sequence[float]) -> str:
    """Grid file from the grid lines x(1)..x(iEnd), y(1)..y(jEnd)."""
    return _grid_text(xs, ys, real=_grid_real, per_line=8, unused=1)


def uniform(a: float, b: float, n: int) -> List[float]:
    return [a + (b - a) * k / n for k in range(n + 1)]


def stretched(a: float, b: float, n: int, ratio: float) -> List[float]:
    """n cells from a to b, each `ratio` times the one before."""
    if ratio == 1.0:
        return uniform(a, b, n)
    first = (b - a) * (ratio - 1.0) / (ratio**n - 1.0)
    out, pos, d = [a], a, first
    for _ in range(n - 1):
        pos += d
        out.append(pos)
        d *= ratio
    out.append(b)
    return out


def both_walls(a: float, b: float, n: int, ratio: float) -> List[float]:
    """n cells (n even) clustered towards both ends by a geometric ratio."""
    half = stretched(0.0, 0.5 * (b - a), n // 2, ratio)
    lower = [a + v for v in half]
    upper = [b - v for v in reversed(half[:-1])]
    return lower + upper


def control_values(
    title: str,
    mon: tuple,
    axisymmetric: bool = False,
    unsteady: bool = False,
    write_unsteady: bool = False,
    max_outer: int = 4000,
    convergence: float = 1.0e-4,
    viscosity: float = 0.01,
    prandtl: float = 1.0,
    u_init: float = 1.0,
    t_init: float = 0.0,
    time_steps: int = 1,
    output_every: int = 1,
    dt: float = 1.0,
    time_blend: float = 0.0,
    solve_t: bool = False,
    blend: float = 1.0,
    blend_t: Optional[float] = None,
    unsteady_file: str = "UNSTEADY.BIN",
) -> Control:
    """The control values of a validation case; `blend_t` is the
    temperature's own central-differencing weight (else `blend`). The
    convergence limit is written with four decimals, the divergence limit
    as 1.0E10."""
    return Control(
        title=title[:80],
        write_unsteady=write_unsteady,
        axisymmetric=axisymmetric,
        unsteady=unsteady,
        max_outer=max_outer,
        monitor=mon,
        reference=(2, 2),
        convergence=f"{convergence:.4E}",  # type: ignore[arg-type]
        divergence="1.0E10",  # type: ignore[arg-type]
        alpha=0.92,
        density=1.0,
        viscosity=viscosity,
        prandtl=prandtl,
        u_init=u_init,
        t_init=t_init,
        num_time_steps=time_steps,
        output_every=output_every,
        dt=dt,
        time_blend=time_blend,
        solve=(True, True, True, solve_t),
        relax=(0.8, 0.8, 0.2, 1.0),
        inner_tol=(0.2, 0.2, 0.2, 0.2),
        sweeps=(5, 5, 20, 5),
        blend=(blend, blend, blend, blend if blend_t is None else blend_t),
        unsteady_file=unsteady_file,
    )


@dataclass
class Case:
    name: str
    control: Control
    xs: List[float]
    ys: List[float]
    meta: Dict = field(default_factory=dict)
    walls: str = ""  # the wall file WALLS.INP, none when empty
    blocks: str = ""  # the block file BLOCKS.INP, none when empty

    @property
    def nodes(self) -> int:
        return (len(self.xs) + 1) * (len(self.ys) + 1)

    def write(self, root: str) -> str:
        folder = os.path.join(root, self.name)
        os.makedirs(folder, exist_ok=True)
        for stale in (
            "OUTC.TXT",
            "OUTPUTC.PLT",
            "OUTRESC.TXT",
            "WALLS.INP",
            "BLOCKS.INP",
            self.control.unsteady_file,
        ):
            p = os.path.join(folder, stale)
            if os.path.exists(p):
                os.remove(p)
        files = {
            "DCPIPEC": control_text(self.control, real=repr, notes=None),
            "GRID.INP": grid_text(self.xs, self.ys),
        }
        if self.walls:
            files["WALLS.INP"] = self.walls
        if self.blocks:
            files["BLOCKS.INP"] = self.blocks
        write_files(folder, files, newline="\r\n")
        return folder


def steps_of(case: "Case") -> int:
    """The time steps a case runs (1 when steady)."""
    return case.control.num_time_steps if case.control.unsteady else 1


def limit_for(nodes: int, base: float = 2.0e-4) -> float:
    """Convergence limit for a grid: residual sums grow with the node count,
    and single precision puts a floor under them (near 2e-5 on 82 x 42 in a
    short channel, near 1.5e-4 for the mass residual of a long one, where the
    pressure is larger). A run that stalls at the floor ends at maxOuter with
    the same solution."""
    return base * max(1.0, nodes / 3444.0)


def make(
    name: str, xs: List[float], ys: List[float], meta: Optional[Dict] = None, **control
) -> Case:
    ni, nj = len(xs) + 1, len(ys) + 1
    control.setdefault("convergence", limit_for(ni * nj))
    mon = (max(2, ni // 2), max(2, nj // 2))
    c = control_values(name.upper().replace("_", " "), mon, **control)
    return Case(name, c, xs, ys, meta or {})


# ---------------------------------------------------------------------------
# The comparisons


def lamb_f_re(kappa: float) -> float:
    """Darcy f Re on Dh = 2 (ro - ri) of the laminar annulus."""
    ln = math.log(kappa)
    return 64.0 * (1.0 - kappa) ** 2 / (1.0 + kappa * kappa + (1.0 - kappa * kappa) / ln)


def lamb_profile(r: float, ri: float, ro: float) -> float:
    """u / u_mean of the laminar annulus at radius r."""
    lnr = math.log(ro / ri)
    shape = ro * ro - r * r + (ro * ro - ri * ri) * math.log(r / ro) / lnr
    mean_shape = 0.5 * (ro * ro + ri * ri - (ro * ro - ri * ri) / lnr)
    return shape / mean_shape


def channel_entrance(re: float) -> float:
    """Entrance length over Dh of the plane channel (correlation)."""
    return 0.315 / (1.0 + 0.0175 * re) + 0.011 * re


def pipe_entrance(re: float) -> float:
    """Entrance length over D of the pipe (correlation)."""
    return 0.60 / (1.0 + 0.035 * re) + 0.056 * re


def poiseuille_cases(scale: int = 1) -> List[Case]:
    # Re(2H) = 100, developed after about 2.4 H; station x = 16 of 20
    nx, ny = 80 * scale, 20 * scale
    return [
        make(
            "poiseuille_channel",
            uniform(0.0, 20.0, nx),
            uniform(0.0, 1.0, ny),
            {"x": 16.0, "length": 2.0, "re": 100.0},
            viscosity=0.02,
        ),
        # Re(2R) = 100, developed after about 11 R
        make(
            "poiseuille_pipe",
            uniform(0.0, 30.0, 3 * nx // 2),
            uniform(0.0, 1.0, ny),
            {"x": 26.0, "length": 2.0, "re": 100.0},
            viscosity=0.02,
            axisymmetric=True,
        ),
    ]


def annulus_cases(scale: int = 1, kappas: Sequence[float] = (0.25, 0.5, 0.75)) -> List[Case]:
    cases = []
    for kappa in kappas:
        dh = 2.0 * (1.0 - kappa)
        length = 16.0 * dh  # Re(Dh) = 100: developed after about 6 Dh
        cases.append(
            make(
                f"annulus_{int(kappa * 100):02d}",
                uniform(0.0, length, 64 * scale),
                uniform(kappa, 1.0, 20 * scale),
                {"x": 13.0 * dh, "length": dh, "re": 100.0, "kappa": kappa},
                viscosity=dh / 100.0,
                axisymmetric=True,
            )
        )
    return cases


def entrance_cases(scale: int = 1, res: Sequence[float] = (50.0, 100.0, 200.0)) -> List[Case]:
    cases = []
    for re in res:
        le = channel_entrance(re) * 2.0
        length = 3.0 * le + 4.0
        cases.append(
            make(
                f"entrance_channel_re{int(re)}",
                uniform(0.0, length, 100 * scale),
                uniform(0.0, 1.0, 20 * scale),
                {"re": re, "dh": 2.0, "ref": channel_entrance(re), "kind": "channel"},
                viscosity=2.0 / re,
            )
        )
    for re in res:
        le = pipe_entrance(re) * 2.0
        length = 2.0 * le + 4.0
        cases.append(
            make(
                f"entrance_pipe_re{int(re)}",
                uniform(0.0, length, 100 * scale),
                uniform(0.0, 1.0, 20 * scale),
                {"re": re, "dh": 2.0, "ref": pipe_entrance(re), "kind": "pipe"},
                viscosity=2.0 / re,
                axisymmetric=True,
            )
        )
    return cases


def heat_cases(scale: int = 1) -> List[Case]:
    cases = []
    # parallel plates, Re(2H) = 100, Pr = 1: Pe = 100; x* = x / (2 Pe)
    cases.append(
        make(
            "heat_plates",
            uniform(0.0, 60.0, 120 * scale),
            uniform(0.0, 1.0, 20 * scale),
            {"length": 2.0, "re": 100.0, "pr": 1.0, "ref": 4.861, "x_dev": 40.0},
            viscosity=0.02,
            solve_t=True,
            t_init=1.0,
        )
    )
    for kappa, ref in ((0.25, 7.37), (0.5, 5.74)):
        dh = 2.0 * (1.0 - kappa)
        length = 40.0 * dh
        cases.append(
            make(
                f"heat_annulus_{int(kappa * 100):02d}",
                uniform(0.0, length, 160 * scale),
                uniform(kappa, 1.0, 20 * scale),
                {
                    "length": dh,
                    "re": 100.0,
                    "pr": 1.0,
                    "ref": ref,
                    "kappa": kappa,
                    "x_dev": 28.0 * dh,
                },
                viscosity=dh / 100.0,
                solve_t=True,
                t_init=1.0,
                axisymmetric=True,
            )
        )
    return cases


ORDER_GRIDS = ((32, 8), (64, 16), (128, 32), (256, 64), (512, 128))


def _order_case(
    name: str, xs: List[float], ny: int, blend: float, max_outer: int, meta: Dict
) -> Case:
    return make(
        name,
        xs,
        uniform(0.0, 1.0, ny),
        meta,
        viscosity=0.02,
        solve_t=True,
        t_init=1.0,
        blend=blend,
        convergence=1.0e-7,
        max_outer=max_outer,
    )


def order_cases(grids: Sequence[tuple] = ORDER_GRIDS) -> List[Case]:
    """Refinement study: channel of length 8 H at Re(2H) = 100, Pr = 1, with
    heat transfer; each grid has twice the cells of the one before in both
    directions (dx = 2 dy). The convergence limit is never reached: the
    residuals stall at their single-precision floor, on 256 x 64 within 1500
    outer iterations, on 512 x 128 after about 2500 (where f Re still
    wanders by 4e-5 up to 6000), and the runs end at maxOuter with the figures
    no longer changing."""
    cases = []
    for blend in (1.0, 0.0):
        for level, (nx, ny) in enumerate(grids):
            cases.append(
                _order_case(
                    f"order_b{int(blend)}_g{level}",
                    uniform(0.0, 8.0, nx),
                    ny,
                    blend,
                    6000 if nx * ny > 20000 else 1500,
                    {"blend": blend, "level": level, "h": 1.0 / ny, "length": 2.0},
                )
            )
    return cases


ORDER_STREAMWISE_NX = (64, 128, 256, 512, 1024)


def order_streamwise_cases(ny: int = 64) -> List[Case]:
    """The same channel with central differencing at one cell height 1/ny and
    the cell width alone refined, dx = 8/nx; and one grid whose first H/8
    has cells four times narrower than the rest (dx = 1/128, then 1/32), to
    show where the streamwise error of the entrance length arises."""
    cases = []
    for nx in ORDER_STREAMWISE_NX:
        cases.append(
            _order_case(
                f"order_dx{nx}",
                uniform(0.0, 8.0, nx),
                ny,
                1.0,
                4000,
                {"dx": 8.0 / nx, "dy": 1.0 / ny},
            )
        )
    corner = uniform(0.0, 0.125, 16) + uniform(0.125, 8.0, 252)[1:]
    cases.append(
        _order_case(
            "order_corner",
            corner,
            ny,
            1.0,
            4000,
            {"dx": 1.0 / 32.0, "dx_corner": 1.0 / 128.0, "x_corner": 0.125, "dy": 1.0 / ny},
        )
    )
    return cases


def conservation_cases(scale: int = 1) -> List[Case]:
    xs = stretched(0.0, 20.0, 60 * scale, 1.03 ** (1.0 / scale))
    ys = both_walls(0.0, 1.0, 24 * scale, 1.15 ** (1.0 / scale))
    return [
        make(
            "conservation_stretched",
            xs,
            ys,
            {"length": 2.0},
            viscosity=0.02,
            solve_t=True,
            t_init=1.0,
        )
    ]


def unsteady_cases(scale: int = 1) -> List[Case]:
    """Start-up from rest: the inlet velocity jumps to 1 at t = 0. Channel of
    length 4 H at Re(2H) = 40; viscous time H^2 / nu = 20."""
    xs, ys = uniform(0.0, 4.0, 20 * scale), uniform(0.0, 1.0, 10 * scale)
    cases = []
    for tb, dt, steps in ((1.0, 1.0, 60), (0.0, 1.0, 60), (1.0, 0.25, 240)):
        suffix = "" if dt == 1.0 else "_dt025"
        cases.append(
            make(
                f"startup_tb{int(tb)}{suffix}",
                xs,
                ys,
                {"time_blend": tb, "x": 3.0},
                viscosity=0.05,
                unsteady=True,
                write_unsteady=True,
                u_init=0.0,
                time_steps=steps,
                output_every=1,
                dt=dt,
                time_blend=tb,
                max_outer=200,
                convergence=1.0e-5,
            )
        )
    cases.append(make("startup_steady", xs, ys, {"x": 3.0}, viscosity=0.05, convergence=1.0e-5))
    return cases


def all_cases(scale: int = 1) -> List[Case]:
    return (
        poiseuille_cases(scale)
        + annulus_cases(scale)
        + entrance_cases(scale)
        + heat_cases(scale)
        + order_cases()
        + order_streamwise_cases()
        + conservation_cases(scale)
        + unsteady_cases(scale)
    )
