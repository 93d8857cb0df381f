# The latency distributions of the handshake benchmark: for each mechanism, the fraction of
# round trips slower than a given latency, both on log scales so that the tail shows.
# gnuplot -e "data='handshake_ccdf.dat'; out='handshake.png'" handshake.gp
if (!exists("data")) data = 'handshake_ccdf.dat'
if (!exists("out")) out = 'handshake.png'
set terminal pngcairo size 960,600 font ",11"
set output out
set title "Command round trip between two pinned processes: fraction of round trips slower than x"
set xlabel "round trip (µs)"
set ylabel "fraction slower"
set logscale xy
set format y "10^{%L}"
set grid xtics ytics mxtics
set key outside right top
set yrange [*:1.2]

plot for [i=0:*] data index i using 1:2 with steps lw 2 title columnheader(1)
