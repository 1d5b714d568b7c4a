#!/usr/bin/env python3
"""Writes the net that fuzz_net decodes from an input file as PNML, so that a finding can be
replayed with the program itself: net_to_pnml.py INPUT > net.pnml"""
import sys

OMEGA = 127  # the 8-bit build the fuzzer uses


def decode(data):
    pos = 0

    def next_byte():
        nonlocal pos
        b = data[pos] if pos < len(data) else 0
        pos += 1
        return b

    places = next_byte() % 6
    transitions = next_byte() % 6
    initial = []
    for _ in range(places):
        v = next_byte() % 6
        initial.append(OMEGA if v == 5 else v)
    pre = [[0] * places for _ in range(transitions)]
    post = [[0] * places for _ in range(transitions)]
    for t in range(transitions):
        for p in range(places):
            b = next_byte()
            pre[t][p] = b & 3
            post[t][p] = (b >> 2) & 3
    return initial, pre, post


def main():
    initial, pre, post = decode(open(sys.argv[1], 'rb').read())
    out = ['<?xml version="1.0"?>', '<pnml>', '<net id="fuzz" type="http://www.pnml.org/version-2009/grammar/ptnet">', '<page id="pg">']
    for p, v in enumerate(initial):
        marking = f'<initialMarking><text>{v}</text></initialMarking>' if v else ''
        out.append(f'<place id="p{p}">{marking}</place>')
    for t in range(len(pre)):
        out.append(f'<transition id="t{t}"/>')
    for t in range(len(pre)):
        for p in range(len(initial)):
            for kind, w, src, dst in (('i', pre[t][p], f'p{p}', f't{t}'), ('o', post[t][p], f't{t}', f'p{p}')):
                if w:
                    out.append(f'<arc id="{kind}{t}_{p}" source="{src}" target="{dst}">'
                               f'<inscription><text>{w}</text></inscription></arc>')
    out += ['</page>', '</net>', '</pnml>']
    print('\n'.join(out))


if __name__ == '__main__':
    main()
