# The recorder's share of whole cycles against the path server's answer time, for peers that
# spin in their waits (the stand-in's default) and peers that sleep (RTAPI_EVENT_SPIN_US=0).
# gnuplot -e "data='record_share.csv'; out='record_share.png'" record_share.gp
if (!exists("data")) data = 'record_share.csv'
if (!exists("out")) out = 'record_share.png'
set terminal pngcairo size 960,600 font ",11"
set output out
set datafile separator ","
set title "Cycles recorded whole, against the path server's answer time (controller posting at once)"
set xlabel "answer time after the path server reads the command (µs)"
set ylabel "whole cycles (%)"
set yrange [0:105]
set grid ytics
set key bottom right
set xrange [-0.3:5.3]
set xtics ("0" 0, "1" 1, "5" 2, "20" 3, "100" 4, "1000" 5)
# Rows 0 to 5 are the spinning peers' answer times in order (0, 1, 5, 20, 100 and 1000 us), rows
# 6 to 11 the same times with sleeping peers.
plot data skip 1 using ($0 < 6 ? $0 : 1/0):6 with linespoints lw 2 pt 7 \
         title "peers spin in their waits", \
     data skip 1 using ($0 >= 6 ? $0 - 6 : 1/0):6 with linespoints lw 2 pt 5 \
         title "peers sleep in their waits"
