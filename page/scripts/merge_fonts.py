#!/usr/bin/python3
"""Merges subsets of one font (same design, weight and units per em) into one font file, so a
single file carries the letters of every subset. Called by assets.js for each page font.

    merge_fonts.py OUTPUT.ttf INPUT.ttf [INPUT.ttf ...]

Needs fontTools (Debian python3-fonttools). Glyphs that several subsets share (space, digits,
punctuation) are taken from the first input that has them.
"""
import sys

from fontTools.merge import Merger


def main():
    if len(sys.argv) < 3:
        sys.exit('usage: merge_fonts.py OUTPUT.ttf INPUT.ttf [INPUT.ttf ...]')
    output, *inputs = sys.argv[1:]
    Merger().merge(inputs).save(output)


if __name__ == '__main__':
    main()
