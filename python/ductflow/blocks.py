"""The block file BLOCKS.INP of a run folder: the solid rectangles on the
grid and the inlet profile, read as the solver reads them, and the extent of
each block's solid cells (the cells whose centre lies in the block)."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import List, Sequence, Tuple

from .free_format import FormatError, Records, read_values

BLOCK_FILE = "BLOCKS.INP"
MAX_BLOCKS = 10000
HEAT_KINDS = {0: "insulated", 1: "temperature", 2: "conducting"}


@dataclass
class Block:
    x_start: float
    x_end: float
    y_start: float
    y_end: float
    heat: int  # 0 insulated, 1 held at `value`, 2 conducting with `value` times the fluid's
    value: float
    line: int


@dataclass
class Blocks:
    developed_inlet: bool
    blocks: List[Block] = field(default_factory=list)


def read_blocks(path: str) -> Blocks:
    """The block file, refused where the solver refuses it before it knows
    the grid (a count beyond 0 to MAX_BLOCKS, an unknown inlet profile or heat
    kind, an empty range, a value that is not finite, a conducting block
    without a positive conductivity)."""
    with open(path, "rb") as f:
        src = Records(f.read(), path)
    count, inlet = read_values(src, "ii", [0, 0], "record 1")
    if not 0 <= count <= MAX_BLOCKS:
        raise FormatError(
            f"{path}: line 1: the number of blocks must lie between 0 and {MAX_BLOCKS} "
            f"(got {count})"
        )
    if inlet not in (0, 1):
        raise FormatError(f"{path}: line 1: unknown inlet profile {inlet} (0 uniform, 1 developed)")
    out = Blocks(inlet == 1)
    for k in range(1, count + 1):
        x0, x1, y0, y1, heat, value = read_values(
            src, "rrrrir", [0.0, 0.0, 0.0, 0.0, 0, 0.0], f"record {k + 1}"
        )
        where = f"{path}: block {k} (line {src.count}): "
        if not all(math.isfinite(v) for v in (x0, x1, y0, y1, value)):
            raise FormatError(where + "every value must be a finite number")
        if not (x0 < x1 and y0 < y1):
            raise FormatError(
                where + f"a block needs xStart < xEnd and yStart < yEnd (x from {x0:.7g} to "
                f"{x1:.7g}, y from {y0:.7g} to {y1:.7g})"
            )
        if heat not in HEAT_KINDS:
            raise FormatError(
                where + f"unknown heat kind {heat} (0 insulated, 1 temperature, 2 conducting)"
            )
        if heat == 2 and not value > 0:
            raise FormatError(
                where
                + f"a conducting block needs a relative conductivity above 0 (got {value:.7g})"
            )
        out.blocks.append(Block(x0, x1, y0, y1, heat, value, src.count))
    return out


def _faces(nodes: Sequence[float]) -> List[float]:
    """The cell faces of a line of nodes (boundary nodes first and last),
    each interior node midway between its two faces."""
    faces = [float(nodes[0])]
    for k in range(1, len(nodes) - 1):
        faces.append(2.0 * float(nodes[k]) - faces[-1])
    return faces


def solid_extents(
    blocks: Blocks, x_nodes: Sequence[float], y_nodes: Sequence[float]
) -> List[Tuple[float, float, float, float]]:
    """Of each block that holds cells, the extent (x0, x1, y0, y1) of the
    cells whose centre lies in it, from the node coordinates of a line along
    and a line across the duct (boundary nodes included)."""
    fx, fy = _faces(x_nodes), _faces(y_nodes)
    out = []
    for b in blocks.blocks:
        cols = [i for i in range(1, len(x_nodes) - 1) if b.x_start <= x_nodes[i] <= b.x_end]
        rows = [j for j in range(1, len(y_nodes) - 1) if b.y_start <= y_nodes[j] <= b.y_end]
        if cols and rows:
            out.append((fx[cols[0] - 1], fx[cols[-1]], fy[rows[0] - 1], fy[rows[-1]]))
    return out
