"""Pieces every command line of the package shares."""

import argparse

from .version import project_version


class VersionAction(argparse.Action):
    """--version that asks for the version only when it is given: finding
    it runs git, which a tool started a hundred times in a study should not
    pay for on every start."""

    def __init__(
        self,
        option_strings,
        dest=argparse.SUPPRESS,
        default=argparse.SUPPRESS,
        help="show the version and exit",
    ):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        print(f"{parser.prog} {project_version()}")
        parser.exit()
