# Draws the measured data of measure.py.
# gnuplot -e "data='DIR'; out='DIR'" plots.gp
set terminal pngcairo size 900,900 font "DejaVu Sans,11"
set encoding utf8
set termoption noenhanced

# --- impulse responses and their energy decay ---------------------------
set output out.'/impulse.png'
set multiplot layout 4,1 title "velquist~ impulse responses (left output, wet 1, unit impulse on the left input)"
set xrange [0:2.5]
set yrange [-0.15:0.15]
set ylabel "amplitude"
set grid
unset key
set title "short: damp 0.3, decay 0.5" offset 0,-0.6
plot data.'/ir.dat' using 1:2 with lines lc rgb "#1b6ca8" lw 1
set title "medium: damp 0.45, decay 0.8"
plot data.'/ir.dat' using 1:3 with lines lc rgb "#2a9d5c" lw 1
set title "long: damp 0.5, decay 0.95"
plot data.'/ir.dat' using 1:4 with lines lc rgb "#c0392b" lw 1
set title "energy decay (Schroeder backward integral); bandwidth 0.6, diff 0.6, predelay 0 in all three"
set xrange [0:4.5]
set yrange [-80:0]
set ylabel "dB"
set xlabel "time (s)"
set key top right
plot data.'/schroeder.dat' using 1:2 with lines lc rgb "#1b6ca8" lw 2 title "short", \
     '' using 1:3 with lines lc rgb "#2a9d5c" lw 2 title "medium", \
     '' using 1:4 with lines lc rgb "#c0392b" lw 2 title "long"
unset multiplot
unset title
unset xlabel

# --- RT60 over decay, one curve per damp --------------------------------
set terminal pngcairo size 900,560 font "DejaVu Sans,11"
set output out.'/rt60.png'
set title "RT60 at 44.1 kHz (Schroeder, slope over -5..-35 dB; bandwidth 0.6, diff 0.6)"
set xlabel "decay"
set ylabel "RT60 (s)"
set xrange [0.28:1.0]
set yrange [0.1:40]
set logscale y
set key top left title "damp"
set datafile missing "NaN"
damps = "0.2 0.3 0.4 0.45 0.5 0.55 0.6"
plot for [i=0:6] data.'/rt60.dat' index i using 1:3 with linespoints lw 2 pt 7 \
     title word(damps, i+1)
unset logscale y
set key title ""
unset key
unset title

# --- stability over damp x decay ----------------------------------------
set terminal pngcairo size 760,640 font "DejaVu Sans,11"
set output out.'/stability.png'
set title "Where the tank is stable (left output level from 5 s to 10 s after an impulse)"
set xlabel "damp"
set ylabel "decay"
set xrange [-0.025:1.025]
set yrange [-0.025:1.025]
set cbrange [-0.5:2.5]
set palette defined (0 "#2a9d5c", 1 "#2a9d5c", 1 "#e9c46a", 2 "#e9c46a", 2 "#c0392b", 3 "#c0392b")
unset colorbox
unset grid
set key below box title ""
set style fill solid 1.0
plot data.'/stability.dat' using 1:2:6 with image notitle, \
     NaN with boxes lc rgb "#2a9d5c" title "decays", \
     NaN with boxes lc rgb "#e9c46a" title "decays by less than 1 dB/s (RT60 over a minute)", \
     NaN with boxes lc rgb "#c0392b" title "grows, outputs saturate at ±1", \
     [0.5:1] sqrt((1-x)/x) with lines lc rgb "black" lw 2 dt 2 title "decay² · damp / (1 − damp) = 1"
