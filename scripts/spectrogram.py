#!/usr/bin/env python3
"""Draws a spectrogram with sox and writes its title and caption with
gnuplot in a real font: sox's own font draws "~" as a raised spacing tilde,
and every title here names velquist~.

    spectrogram.py OUT.png TITLE CAPTION SOX-ARGUMENT...

The SOX-ARGUMENTs are those of `sox -V1 ... -o OUT.png`: the inputs, -n,
the effects and last the spectrogram effect with its options but without
-t, -c and -o.
"""

import os
import struct
import subprocess
import sys

TITLE_BAND = 30  # pixels above sox's picture for the title

GNUPLOT = """
set terminal pngcairo size {w}, {h} font "DejaVu Sans,11" background "black"
set termoption noenhanced
set output "{out}"
set lmargin at screen 0
set rmargin at screen 1
set bmargin at screen 0
set tmargin at screen {top}
unset border
unset tics
unset key
set xrange [-0.5:{w} - 0.5]
set yrange [-0.5:{sox_h} - 0.5]
set label 1 "{title}" at screen 0.5, screen {title_y} center textcolor rgb "white" font ",12" front
set label 2 "{caption}" at screen 0.003, screen {caption_y} left textcolor rgb "white" font ",9" front
plot "{sox}" binary filetype=png with rgbimage
"""


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def quoted(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def draw(out, title, caption, sox_args):
    raw = out + ".sox.png"
    # sox keeps a band for its caption at the bottom; an empty one leaves
    # room for ours.
    subprocess.run(["sox", "-V1", *sox_args, "-c", "", "-o", raw], check=True)
    w, sox_h = png_size(raw)
    h = sox_h + TITLE_BAND
    script = GNUPLOT.format(w=w, h=h, sox_h=sox_h, top=sox_h / h, out=quoted(out), sox=quoted(raw),
                            title=quoted(title), caption=quoted(caption),
                            title_y=1 - TITLE_BAND / 2 / h, caption_y=7 / h)
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(raw)


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    draw(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:])
