#!/usr/bin/env python3
"""Prints a benchmark's figures from hyperfine's JSON exports, one line each, in
the order given. The benchmarks time their commands in rounds, each round an
export that runs every command in turn, so that all of them meet the same
machine; a ratio or a difference is taken within each round and its median
over the rounds printed, which a machine that slows down between rounds
doesn't sway.

N and M count the commands of a round from 0, in the order hyperfine ran them.
"""

import argparse
import json
import statistics


def times(export, command):
    """The times in seconds of one command of one hyperfine export."""
    with open(export) as results:
        return json.load(results)["results"][int(command)]["times"]


def median_ms(values):
    return statistics.median(values) * 1000


class Rounds:
    """The rounds' exports, and how ratios are printed."""

    def __init__(self, exports, ratio_decimals):
        self.exports = exports
        self.ratio_decimals = ratio_decimals

    def every_time(self, command):
        return [time for export in self.exports for time in times(export, command)]

    def medians(self, command):
        """The median time of the command in each round."""
        return [statistics.median(times(export, command)) for export in self.exports]

    def ratio(self, value):
        return "%.*f" % (self.ratio_decimals, value)


def given(rounds, label, value):
    return label, value


def median(rounds, command, label):
    every_time = rounds.every_time(command)
    return "%s, median of %d" % (label, len(every_time)), "%.3f ms" % median_ms(every_time)


def ratio(rounds, first, second, label):
    ratios = [f / s for f, s in zip(rounds.medians(first), rounds.medians(second))]
    return ("%s, median of %d" % (label, len(rounds.exports)),
            rounds.ratio(statistics.median(ratios)))


def difference(rounds, first, second, label):
    differences = [f - s for f, s in zip(rounds.medians(first), rounds.medians(second))]
    return ("%s, median of %d rounds" % (label, len(rounds.exports)),
            "%.3f ms" % median_ms(differences))


def ratio_of_medians(rounds, first, second, label):
    return label, rounds.ratio(median_ms(rounds.every_time(first)) /
                               median_ms(rounds.every_time(second)))


def export_median(rounds, export, label):
    single = times(export, 0)
    return "%s, median of %d" % (label, len(single)), "%.3f ms" % median_ms(single)


FIGURES = {"figure": given, "median": median, "ratio": ratio, "difference": difference,
           "ratio_of_medians": ratio_of_medians, "export_median": export_median}


class Figure(argparse.Action):
    """Keeps each figure asked for in the order given."""

    def __call__(self, parser, namespace, values, option_string=None):
        namespace.figures.append((FIGURES[self.dest], values))


def command_line():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("rounds", nargs="+", help="the rounds' exports")
    figure = {"action": Figure, "default": argparse.SUPPRESS}
    parser.add_argument("--figure", nargs=2, metavar=("LABEL", "VALUE"), **figure,
                        help="a figure found otherwise, printed as it is")
    parser.add_argument("--median", nargs=2, metavar=("N", "LABEL"), **figure,
                        help="the median time of command N in every round")
    parser.add_argument("--ratio", nargs=3, metavar=("N", "M", "LABEL"), **figure,
                        help="the median over the rounds of N's median time over M's")
    parser.add_argument("--difference", nargs=3, metavar=("N", "M", "LABEL"), **figure,
                        help="the median over the rounds of N's median time less M's")
    parser.add_argument("--ratio-of-medians", nargs=3, metavar=("N", "M", "LABEL"), **figure,
                        help="the median time of N in every round over that of M")
    parser.add_argument("--export-median", nargs=2, metavar=("EXPORT", "LABEL"), **figure,
                        help="the median time of the one command of another export")
    parser.add_argument("--ratio-decimals", type=int, default=2, metavar="D",
                        help="the decimals that ratios are printed with (2)")
    parser.set_defaults(figures=[])
    return parser.parse_args()


def main():
    options = command_line()
    rounds = Rounds(options.rounds, options.ratio_decimals)
    for figure, values in options.figures:
        print("%-44s %12s" % figure(rounds, *values))


if __name__ == "__main__":
    main()
