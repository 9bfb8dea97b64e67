"""A single-node Slurm cluster of the test's own: munged with its own key
and socket, slurmctld and slurmd with a private slurm.conf on the loopback
address and private ports, all in one temporary folder. Each daemon runs in
the foreground as this process's child and is stopped by its process id.

Cluster.start() raises Unavailable, with the reason, where the daemons
cannot be had or do not come up; the tests skip on it.
"""
import os
import shutil
import signal
import socket
import subprocess
import time


class Unavailable(Exception):
    pass


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _program(name):
    for d in ("/usr/sbin", "/usr/bin"):
        p = os.path.join(d, name)
        if os.access(p, os.X_OK):
            return p
    found = shutil.which(name)
    if not found:
        raise Unavailable(
            f"{name} is not installed (tools/install-deps.sh installs slurmctld, "
            "slurmd, slurm-client and munge)"
        )
    return found


class Cluster:
    def __init__(self, folder, cpus=4, conf=""):
        self.dir = str(folder)
        self.cpus = cpus
        self.conf = conf  # further lines of slurm.conf
        self.procs = []
        self.env = dict(os.environ, SLURM_CONF=os.path.join(self.dir, "slurm.conf"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def _spawn(self, name, args):
        log = open(self.path(f"{name}.out"), "wb")
        p = subprocess.Popen(
            args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env
        )
        log.close()
        self.procs.append((name, p))
        return p

    def _log_tail(self, name):
        try:
            with open(self.path(f"{name}.out"), errors="replace") as f:
                return " | ".join(f.read().strip().splitlines()[-3:])
        except OSError:
            return ""

    def start(self, timeout=60.0):
        if os.geteuid() != 0:
            raise Unavailable("the daemons run as root here, and this test is not root")
        munged, mungekey = _program("munged"), _program("mungekey")
        slurmctld, slurmd = _program("slurmctld"), _program("slurmd")
        self.sinfo, self.sbatch = _program("sinfo"), _program("sbatch")
        for d in ("state", "spool"):
            os.makedirs(self.path(d), exist_ok=True)
        key = self.path("munge.key")
        subprocess.run([mungekey, "--create", f"--keyfile={key}"], check=True, capture_output=True)
        sock = self.path("munge.socket")
        self._spawn(
            "munged",
            [
                munged,
                "--foreground",
                "--force",
                f"--socket={sock}",
                f"--key-file={key}",
                f"--pid-file={self.path('munged.pid')}",
                f"--log-file={self.path('munged.log')}",
                f"--seed-file={self.path('munged.seed')}",
            ],
        )
        self._wait(lambda: os.path.exists(sock), 10.0, "munged")
        memory = 2000
        conf = f"""ClusterName=ductflowtest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={_free_port()}
SlurmdPort={_free_port()}
AuthType=auth/munge
AuthInfo=socket={sock}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
PlugStackConfig={self.path('plugstack.conf')}
NodeName=dftest NodeHostname=localhost NodeAddr=127.0.0.1 CPUs={self.cpus} \
RealMemory={memory} State=UNKNOWN
PartitionName=test Nodes=dftest Default=YES MaxTime=INFINITE State=UP
{self.conf}"""
        with open(self.path("slurm.conf"), "w") as f:
            f.write(conf)
        open(self.path("plugstack.conf"), "w").close()
        self._spawn("slurmctld", [slurmctld, "-D", "-f", self.path("slurm.conf")])
        self._spawn("slurmd", [slurmd, "-D", "-N", "dftest", "-f", self.path("slurm.conf")])
        self._wait(self._idle, timeout, "the node")
        return self

    def _idle(self):
        for name, p in self.procs:
            if p.poll() is not None:
                raise Unavailable(
                    f"{name} stopped with status {p.returncode}: " f"{self._log_tail(name)}"
                )
        r = subprocess.run(
            [self.sinfo, "-h", "-o", "%T"], capture_output=True, text=True, env=self.env, timeout=10
        )
        return r.returncode == 0 and r.stdout.strip() == "idle"

    def _wait(self, ready, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if ready():
                return
            time.sleep(0.2)
        raise Unavailable(f"{what} did not come up within {timeout:g} s")

    def stop(self):
        # Each daemon by its own process id, last started first.
        for name, p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []
