"""The run summary ductflow-run.json: the program writes it at every kind of
end, and each one holds to docs/run-summary.schema.json (checked by a small
validator of the schema's keywords, so that no package is needed for it)."""
import json
import os
import shutil
import signal
import subprocess

import pytest

from conftest import ROOT

SCHEMA = os.path.join(ROOT, "docs", "run-summary.schema.json")
KEYWORDS = {
    "$schema",
    "$id",
    "$ref",
    "$defs",
    "title",
    "description",
    "type",
    "required",
    "properties",
    "items",
    "enum",
    "const",
    "oneOf",
    "minimum",
    "maximum",
}
TYPES = {
    "object": dict,
    "array": list,
    "string": str,
    "boolean": bool,
    "null": type(None),
}


def errors(value, schema, root, at="$"):
    """The places where `value` breaks `schema`, as short texts."""
    unknown = set(schema) - KEYWORDS
    assert not unknown, f"the validator does not know {unknown}"
    found = []
    if "$ref" in schema:
        name = schema["$ref"].rsplit("/", 1)[-1]
        found += errors(value, root["$defs"][name], root, at)
    kind = schema.get("type")
    if kind == "integer":
        ok = isinstance(value, int) and not isinstance(value, bool)
    elif kind == "number":
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    elif kind is not None:
        ok = isinstance(value, TYPES[kind])
    else:
        ok = True
    if not ok:
        return found + [f"{at}: {value!r} is not of type {kind}"]
    if "const" in schema and value != schema["const"]:
        found.append(f"{at}: {value!r} is not {schema['const']!r}")
    if "enum" in schema and value not in schema["enum"]:
        found.append(f"{at}: {value!r} is not one of {schema['enum']}")
    if "minimum" in schema and isinstance(value, (int, float)) and value < schema["minimum"]:
        found.append(f"{at}: {value!r} below {schema['minimum']}")
    if "maximum" in schema and isinstance(value, (int, float)) and value > schema["maximum"]:
        found.append(f"{at}: {value!r} above {schema['maximum']}")
    if "oneOf" in schema:
        matching = [s for s in schema["oneOf"] if not errors(value, s, root, at)]
        if len(matching) != 1:
            found.append(f"{at}: {value!r} matches {len(matching)} of the alternatives")
    if isinstance(value, dict):
        for key in schema.get("required", []):
            if key not in value:
                found.append(f"{at}: {key} missing")
        for key, sub in schema.get("properties", {}).items():
            if key in value:
                found += errors(value[key], sub, root, f"{at}.{key}")
    if isinstance(value, list) and "items" in schema:
        for k, item in enumerate(value):
            found += errors(item, schema["items"], root, f"{at}[{k}]")
    return found


@pytest.fixture(scope="module")
def schema():
    with open(SCHEMA) as f:
        return json.load(f)


def test_the_validator_finds_what_breaks_the_schema(schema):
    good = {"used": 2, "cpus_given": 2}
    part = schema["properties"]["threads"]
    assert errors(good, part, schema) == []
    assert errors({"used": 0, "cpus_given": 2}, part, schema)
    assert errors({"used": 2}, part, schema)
    assert errors({"used": True, "cpus_given": 2}, part, schema)
    assert errors("stopped", schema["properties"]["outcome"], schema)


def case(tmp_path, example="channel", control=None):
    folder = tmp_path / "case"
    shutil.copytree(os.path.join(ROOT, "examples", example), folder)
    if control is not None:
        lines = (folder / "DCPIPEC").read_text().splitlines()
        control(lines)
        (folder / "DCPIPEC").write_text("\n".join(lines) + "\n")
    return folder


def summary(folder):
    with open(folder / "ductflow-run.json") as f:
        return json.load(f)


def run(solver, folder, env=None, prefix=()):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("DUCTFLOW_")}
    environment.update(env or {})
    return subprocess.run(
        [*prefix, solver], cwd=folder, env=environment, capture_output=True, timeout=120
    )


def set_record(line, values):
    """Control-file record `line` with its first values replaced."""

    def change(lines):
        fields = lines[line].split()
        fields[: len(values)] = values
        lines[line] = " ".join(fields)

    return change


def interrupted(solver, folder):
    environment = {k: v for k, v in os.environ.items() if not k.startswith("DUCTFLOW_")}
    environment["DUCTFLOW_TEST_STOP_AT"] = "1:5"
    p = subprocess.Popen(
        [solver],
        cwd=folder,
        env=environment,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    # The program stops itself at the point; the signal waits for it there.
    while True:
        with open(f"/proc/{p.pid}/stat") as f:
            if f.read().split(")")[-1].split()[0] == "T":
                break
    p.send_signal(signal.SIGTERM)
    p.send_signal(signal.SIGCONT)
    p.communicate(timeout=60)
    return p.returncode


ENDS = [
    # name, example, control change, settings file, environment, outcome, status
    ("converged", "channel", None, None, {}, "converged", 0),
    ("not_converged", "channel", set_record(2, ["20"]), None, {}, "not_converged", 0),
    (
        "diverged",
        "channel",
        set_record(2, ["1000", "72", "21", "2", "2", "1.0E-4", "1.0E-3"]),
        None,
        {},
        "diverged",
        2,
    ),
    ("refused_setting", "channel", None, "[numerics]\nthreads = 0\n", {}, "refused", 1),
    ("refused_variable", "channel", None, None, {"DUCTFLOW_THREADS": "many"}, "refused", 1),
    ("refused_input", "channel", set_record(2, ["1000", "99", "21"]), None, {}, "refused", 1),
    (
        "run_time_error",
        "channel",
        lambda lines: lines.__setitem__(slice(1, None), []),
        None,
        {},
        "run_time_error",
        1,
    ),
    (
        # Unrelaxed and with a divergence limit beyond reach, the run
        # overflows: the floating-point trap's end writes the summary too.
        "floating_point_error",
        "channel",
        lambda lines: (
            set_record(2, ["1000", "72", "21", "2", "2", "1.0E-4", "1.0E19"])(lines),
            set_record(7, ["1.0", "1.0", "1.0", "1.0"])(lines),
        ),
        None,
        {},
        "run_time_error",
        1,
    ),
    ("heated_pipe", "heated-pipe", None, None, {}, "converged", 0),
    ("unsteady", "unsteady-startup", None, None, {}, "not_converged", 0),
    (
        "stalled",
        "channel",
        None,
        '[numerics]\nstop = "scaled"\ntolerance = 1e-6\n',
        {},
        "stalled",
        0,
    ),
    ("scaled", "channel", None, '[numerics]\nstop = "scaled"\n', {}, "converged", 0),
    (
        "settings",
        "channel",
        None,
        '[numerics]\npressure_solver = "multigrid"\npressure_coupling = "simplec"\n',
        {"DUCTFLOW_PRESSURE_COUPLING": "simple"},
        "converged",
        0,
    ),
]


@pytest.mark.parametrize(
    "name,example,control,settings,env,outcome,status", ENDS, ids=[e[0] for e in ENDS]
)
def test_every_end_writes_a_summary_that_holds_to_the_schema(
    solver, schema, tmp_path, name, example, control, settings, env, outcome, status
):
    folder = case(tmp_path, example, control)
    if settings is not None:
        (folder / "ductflow.toml").write_text(settings)
    r = run(solver, folder, env)
    assert r.returncode == status, r.stderr
    s = summary(folder)
    assert errors(s, schema, schema) == []
    assert s["outcome"] == outcome
    assert s["exit_status"] == status
    # The message is the line the run wrote on standard error about its end.
    if status == 1 and outcome == "refused":
        assert r.stderr.decode().rstrip("\n") == s["message"]
    if name == "floating_point_error":
        assert s["message"] == "run-time error M6104: MATH - floating-point error: overflow"
    assert len(s["outer_iterations"]) == s["time_steps"]
    assert not [n for n in os.listdir(folder) if n.startswith(".")]


def test_the_summary_holds_the_listings_figures_and_counts(solver, schema, tmp_path):
    folder = case(tmp_path, "heated-pipe")
    run(solver, folder)
    s = summary(folder)
    listing = (folder / "OUTC.TXT").read_text()
    flows = [float(line.split(":")[1]) for line in listing.splitlines() if "HEAT FLUX" in line]
    heat = s["figures"]["heat_flow"]
    got = [heat["west"], heat["east"], heat["south"], heat["north"]]
    assert got == pytest.approx(flows[-4:], rel=1e-6)
    iterations = [line.split()[0] for line in listing.splitlines() if line[:6].strip().isdigit()]
    assert s["outer_iterations"] == [int(iterations[-1])]
    assert s["figures"]["mass_flow"]["inflow"] == pytest.approx(
        s["figures"]["mass_flow"]["outflow"], rel=1e-5
    )


def test_an_interrupted_run_records_its_signal(solver, schema, tmp_path):
    folder = case(tmp_path)
    assert interrupted(solver, folder) == 128 + signal.SIGTERM
    s = summary(folder)
    assert errors(s, schema, schema) == []
    assert s["outcome"] == "interrupted"
    assert s["signal"] == {"number": signal.SIGTERM, "name": "SIGTERM"}
    assert s["ended_at"] == {"time_step": 1, "outer_iteration": 5}
    assert s["time_steps"] == 0


def test_the_settings_and_their_sources_are_recorded(solver, tmp_path):
    folder = case(tmp_path)
    (folder / "ductflow.toml").write_text('[numerics]\npressure_coupling = "simplec"\n')
    run(solver, folder, {"DUCTFLOW_PRESSURE_COUPLING": "simple", "DUCTFLOW_THREADS": "2"})
    settings = summary(folder)["settings"]
    assert settings["pressure_coupling"] == {
        "value": "simple",
        "source": "environment",
        "overrides": "simplec",
    }
    assert settings["threads"] == {"value": 2, "source": "environment"}
    assert settings["pressure_solver"] == {"value": "sip", "source": "default"}


def test_a_refused_settings_file_leaves_the_settings_null(solver, tmp_path):
    folder = case(tmp_path)
    (folder / "ductflow.toml").write_text("[numerics]\nthreds = 2\n")
    r = run(solver, folder)
    assert r.returncode == 1
    assert summary(folder)["settings"] is None
    assert sorted(os.listdir(folder)) == [
        "DCPIPEC",
        "GRID.INP",
        "README.md",
        "ductflow-run.json",
        "ductflow.toml",
    ]


def test_the_cpus_given_follow_the_affinity_mask(solver, tmp_path):
    taskset = shutil.which("taskset")
    if taskset is None:
        pytest.skip("no taskset here")
    folder = case(tmp_path)
    run(solver, folder, prefix=(taskset, "-c", "0"))
    assert summary(folder)["threads"]["cpus_given"] == 1


def test_help_and_version_write_no_summary(solver, tmp_path):
    folder = case(tmp_path)
    for arg in ("--help", "--version"):
        assert subprocess.run([solver, arg], cwd=folder, capture_output=True).returncode == 0
    assert not (folder / "ductflow-run.json").exists()


def test_a_stall_at_the_precision_floor_is_its_own_outcome(solver, schema, tmp_path):
    # The channel's residuals reach their floor from single precision near
    # 3e-5 of its flows, far above this tolerance.
    folder = case(tmp_path)
    (folder / "ductflow.toml").write_text('[numerics]\nstop = "scaled"\ntolerance = 1e-6\n')
    r = run(solver, folder)
    s = summary(folder)
    line = r.stderr.decode().rstrip("\n")
    assert line.startswith("ductflow: stalled at the precision floor at outer iteration ")
    assert line == s["message"]
    stall = s["verdict"]["stalled"]
    assert s["verdict"]["rule"] == "scaled" and s["verdict"]["limit"] == pytest.approx(1e-6)
    assert stall["outer_iteration"] == s["outer_iterations"][0]
    assert 1e-6 < stall["low"] <= stall["high"] < 1e-3
    assert max(s["scaled_residuals"].values()) <= stall["high"]
    # A run at the defaults records the scaled residuals beside the rule it
    # ran by, and no stall.
    plain = case(tmp_path / "plain")
    run(solver, plain)
    p = summary(plain)
    assert p["verdict"]["rule"] == "specified" and p["verdict"]["stalled"] is None
    assert p["verdict"]["references"] == {"momentum": 1, "mass": 1, "heat": 1}


def test_stale_new_summaries_of_ended_processes_are_removed(solver, tmp_path):
    folder = case(tmp_path)
    ended = subprocess.Popen(["true"])
    ended.wait()
    stale = folder / f".ductflow-run.json.{ended.pid}"
    live = folder / f".ductflow-run.json.{os.getpid()}"
    other = folder / ".ductflow-run.json.notapid"
    for f in (stale, live, other):
        f.write_text("{")
    run(solver, folder)
    assert not stale.exists()
    assert live.exists() and other.exists()
    assert summary(folder)["outcome"] == "converged"
