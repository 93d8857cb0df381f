# The recorder's share of whole cycles against the path server's answer time, for peers that
# spin in their waits (the stand-in's default), the same with the recorder promised the answer
# time (--answer-after-us), and peers that sleep (RTAPI_EVENT_SPIN_US=0).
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
# Columns: answer_us, peers, answer_after_us, cycles, recorded, whole, whole_pct, cpu. The answer
# times 0, 1, 5, 20, 100 and 1000 us sit at 0 to 5 on the axis.
x(us) = us == 0 ? 0 : us == 1 ? 1 : us == 5 ? 2 : us == 20 ? 3 : us == 100 ? 4 : 5
pick(peers, promised) = strcol(2) eq peers && (column(3) > 0) == promised ? column(7) : 1/0
plot data skip 1 using (x($1)):(pick("spin", 0)) with linespoints lw 2 pt 7 \
         title "peers spin in their waits", \
     data skip 1 using (x($1)):(pick("spin", 1)) with linespoints lw 2 pt 9 \
         title "peers spin, recorder promised the answer time (--answer-after-us)", \
     data skip 1 using (x($1)):(pick("sleep", 0)) with linespoints lw 2 pt 5 \
         title "peers sleep in their waits"
