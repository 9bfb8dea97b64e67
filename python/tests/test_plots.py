"""The plot tool's pictures: made for the bundled examples and a hand-made
run folder, written as PNG files, and their figure objects checked for the
case's title, the quantity labels, the aspect and the panels of the solved
variables (no comparison of pixels)."""
import math
import os
import shutil
import subprocess

import pytest

plt = pytest.importorskip("matplotlib.pyplot", reason="needs python3-matplotlib")
np = pytest.importorskip("numpy")

from conftest import ROOT, run_solver  # noqa: E402
from ductflow import plots  # noqa: E402
from ductflow.free_format import f32  # noqa: E402

PLOT_TOOL = os.path.join(ROOT, "tools", "plot", "ductflow-plot")
EXAMPLES = os.path.join(ROOT, "examples")


@pytest.fixture(scope="module")
def runs(solver, tmp_path_factory):
    """Every bundled example run once: name -> run folder."""
    base = tmp_path_factory.mktemp("examples")
    out = {}
    for name in ("channel", "heated-channel", "pipe", "unsteady-startup"):
        folder = base / name
        shutil.copytree(os.path.join(EXAMPLES, name), folder)
        p = run_solver(solver, folder)
        assert p.returncode == 0, p.stderr
        out[name] = str(folder)
    return out


def control_title(folder):
    with open(os.path.join(folder, "DCPIPEC")) as f:
        return f.readline()[:80].strip()


def is_round_step(values):
    """Equally spaced by 1, 2 or 5 times a power of ten."""
    steps = np.diff(np.asarray(values, dtype=float))
    if len(steps) == 0:
        return True
    step = float(steps[0])
    mantissa = step / 10 ** math.floor(math.log10(step))
    return np.allclose(steps, step) and any(math.isclose(mantissa, m) for m in (1, 2, 5))


def colorbar_ticks(fig):
    return [ax for ax in fig.axes if ax.get_label() == "<colorbar>"]


# name, panels (solved variables), cross label, stretch factor, cross range
FIELD_CASES = [
    ("channel", ["u / u_in"], "y / H", 2.5, (0.0, 1.0)),
    ("heated-channel", ["u / u_in", "t (temperature"], "y / H", 2.5, (0.0, 1.0)),
    ("pipe", ["u / u_in"], "r / R", 2.5, (-1.0, 1.0)),
    ("unsteady-startup", ["u / u_in"], "y / H", 2.5, (0.0, 1.0)),
]


@pytest.mark.parametrize(
    "name,panels,cross,factor,extent", FIELD_CASES, ids=[c[0] for c in FIELD_CASES]
)
def test_fields_show_solved_variables_to_a_stated_scale(runs, name, panels, cross, factor, extent):
    run = plots.load_run(runs[name])
    fig = plots.fields_figure(run)
    try:
        assert control_title(runs[name]).split()[0] in fig._suptitle.get_text()
        axes = [ax for ax in fig.axes if ax.get_label() != "<colorbar>"]
        assert len(axes) == len(panels)
        for ax, panel in zip(axes, panels):
            assert ax.get_title().startswith(panel)
            assert ax.get_ylabel() == cross
            assert ax.get_aspect() == factor
            assert f"stretched {factor:g} times" in ax.get_title()
            assert ax.get_ylim() == pytest.approx(extent)
        assert axes[-1].get_xlabel() == cross.replace(cross.split()[0], "x", 1)
        for bar in colorbar_ticks(fig):
            ticks = [t for t in bar.get_yticks() if bar.get_ylim()[0] <= t <= bar.get_ylim()[1]]
            assert is_round_step(ticks), ticks
    finally:
        plt.close(fig)


def test_pipe_axis_is_a_symmetry_line(runs):
    run = plots.load_run(runs["pipe"])
    u = run.fields["u"]
    # The axis nodes carry the values next to them, not the boundary's 0.
    assert np.all(u[0, 1:-1] == u[1, 1:-1]) and np.all(u[0, 1:-1] > 0)
    # The last interior column: the outlet column's wall nodes are corners.
    fig, _ = plots.profiles_figure(run, [float(run.x[-2])])
    try:
        line = fig.axes[0].get_lines()[0]
        r, v = line.get_ydata(), line.get_xdata()
        assert r.min() == pytest.approx(-1.0) and r.max() == pytest.approx(1.0)
        centre = v[np.argmin(np.abs(r))]
        assert centre == pytest.approx(v.max()) and 1.9 < centre < 2.05  # Hagen-Poiseuille: 2
        assert v[np.argmin(r)] == 0.0 and v[np.argmax(r)] == 0.0  # the wall, both sides
    finally:
        plt.close(fig)


def test_profiles_label_the_scaling_and_skip_unsolved_variables(runs):
    for name, panels in (("channel", 1), ("heated-channel", 2)):
        run = plots.load_run(runs[name])
        fig, at = plots.profiles_figure(run, [2.0, 10.0])
        try:
            assert len(fig.axes) == panels
            assert fig.axes[0].get_xlabel().startswith("u / u_in")
            assert fig.axes[0].get_ylabel() == "y / H"
            labels = [t.get_text() for t in fig.axes[0].get_legend().get_texts()]
            assert labels == [f"x / H = {x:.3g}" for x in at] + ["developed laminar flow"]
        finally:
            plt.close(fig)


def test_steady_convergence_against_outer_iteration_with_the_limit(runs):
    run = plots.load_run(runs["channel"])
    fig = plots.convergence_figure(run)
    try:
        (ax,) = fig.axes
        assert ax.get_xlabel() == "outer iteration"
        labels = [t.get_text() for t in ax.get_legend().get_texts()]
        # Only the solved equations: no energy residual in an isothermal run.
        assert labels == ["u-momentum", "v-momentum", "mass", "convergence limit 0.0001"]
        limit = [ln for ln in ax.get_lines() if ln.get_label().startswith("convergence")][0]
        # The limit as the solver reads it, in single precision.
        assert list(limit.get_ydata()) == [f32(1e-4), f32(1e-4)]
    finally:
        plt.close(fig)


def test_unsteady_convergence_against_time_step_with_outer_iterations(runs):
    run = plots.load_run(runs["unsteady-startup"])
    fig = plots.convergence_figure(run)
    try:
        top, bottom = fig.axes
        assert bottom.get_xlabel() == "time step"
        assert bottom.get_ylabel() == "outer iterations"
        bars = [p.get_height() for p in bottom.patches]
        assert bars == run.listing.outer_iterations()
        assert len(bars) == 100
        assert any(ln.get_label().startswith("convergence limit") for ln in top.get_lines())
    finally:
        plt.close(fig)


def write_hand_made_run(folder):
    """A non-uniform 6 x 5 node plot file, two time steps of three outer
    iterations each, and the unsteady example's control file."""
    ni, nj = 6, 5
    xs = [0.0, 0.1, 0.35, 0.8, 1.5, 2.0]
    ys = [0.0, 0.05, 0.2, 0.6, 1.0]

    def line(vals):
        return "".join(f"{v:16.6E}" for v in vals)

    rows = [" VARIABLES=X,Y,U,V,P,T", f" ZONE I={ni:11d}J={nj:11d}F=POINT"]
    for j in range(nj):
        for i in range(ni):
            u = 0.0 if j in (0, nj - 1) else 1.5 * (1 - (2 * ys[j] - 1) ** 2)
            rows += [line([xs[i], ys[j], u, 0.0]), line([-xs[i], 0.0])]
    with open(os.path.join(folder, "OUTPUTC.PLT"), "w", newline="") as f:
        f.write("\r\n".join(rows) + "\r\n")
    listing = ["     TIME =    1.000000E-01"]
    for step in range(2):
        if step:
            listing.append("     TIME =    2.000000E-01")
        for k in range(1, 4):
            r = 10.0**-k
            listing.append(
                f" {k:4d}  "
                + "".join(f"{v:12.4E}" for v in (r, r / 2, r / 3, 0.0))
                + "     "
                + "".join(f"{v:12.4E}" for v in (1.0, 0.0, -1.0, 0.0))
            )
    with open(os.path.join(folder, "OUTC.TXT"), "w", newline="") as f:
        f.write("\r\n".join(listing) + "\r\n")
    shutil.copy(os.path.join(EXAMPLES, "unsteady-startup", "DCPIPEC"), folder)
    return rows


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def test_tool_writes_the_pictures_of_a_hand_made_run(tmp_path):
    rows = write_hand_made_run(tmp_path)
    p = subprocess.run(
        [PLOT_TOOL, str(tmp_path), "--stations", "0.3,2"], capture_output=True, text=True
    )
    assert p.returncode == 0, p.stderr
    assert "6 outer iterations in 2 time steps" in p.stdout
    assert "profiles at x = 0.35, 2" in p.stdout
    for name in ("fields.png", "profiles.png", "convergence.png"):
        w, h = png_size(tmp_path / name)
        assert w > 300 and h > 200
    # Two by one drawn to scale: no stretching.
    run = plots.load_run(str(tmp_path))
    fig = plots.fields_figure(run)
    try:
        assert fig.axes[0].get_aspect() == 1
        assert "to scale" in fig.axes[0].get_title()
    finally:
        plt.close(fig)
    # A cut plot file is refused.
    with open(tmp_path / "OUTPUTC.PLT", "w") as f:
        f.write("\n".join(rows[:10]) + "\n")
    p = subprocess.run([PLOT_TOOL, str(tmp_path)], capture_output=True, text=True)
    assert p.returncode == 1 and "cut short" in p.stderr, p.stderr


def test_stretch_factor_is_round_and_only_where_needed():
    assert plots.stretch_factor(2.0, 1.0) == 1
    assert plots.stretch_factor(4.0, 1.0) == 1
    assert plots.stretch_factor(10.0, 1.0) == 2.5
    assert plots.stretch_factor(20.0, 1.0) == 5
    assert plots.stretch_factor(100.0, 1.0) == 25


def test_no_profile_or_contour_takes_a_corner_node(runs):
    # The solver leaves the corner nodes at their start values (t = 0 in the
    # heated channel, whose north wall is insulated): in a profile of the
    # outlet column they would draw a false line along the wall.
    run = plots.load_run(runs["heated-channel"])
    t = run.fields["t"]
    assert t[-1, -1] == t[-1, -2] and t[0, 0] == t[0, 1]
    fig, at = plots.profiles_figure(run, [run.x[0], run.x[-1]])
    try:
        assert at == [run.x[0], run.x[-1]]
        for ax in fig.axes:
            for line in ax.get_lines()[:2]:
                ys = line.get_ydata()
                assert min(ys) > run.y[0] and max(ys) < run.y[-1]
    finally:
        plt.close(fig)


@pytest.mark.parametrize("name", ["channel", "pipe"])
def test_profiles_show_the_developed_laminar_profile(runs, name):
    run = plots.load_run(runs[name])
    fig, _ = plots.profiles_figure(run, [run.x[-2]])
    try:
        lines = {line.get_label(): line for line in fig.axes[0].get_lines()}
        developed = lines["developed laminar flow"]
        computed = fig.axes[0].get_lines()[0]
        # The outlet's profile has developed: the two agree within a percent
        # of the peak (1.5 between plates, 2 in a pipe).
        peak = 2.0 if run.pipe else 1.5
        assert max(developed.get_xdata()) == pytest.approx(peak, rel=1e-3)
        assert np.max(np.abs(computed.get_xdata() - developed.get_xdata())) < 0.01 * peak
    finally:
        plt.close(fig)
