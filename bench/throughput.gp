# Throughput of the stream queue's write against memcpy, by block size.
set terminal pngcairo size 800,500
set output out
set title "Stream queue write against memcpy into the same segment"
set xlabel "block size (188-byte packets)"
set ylabel "GB/s"
set logscale x
set key left top
set grid
set termoption noenhanced
set yrange [0:*]
set xrange [1:200]
plot data using 1:2 with linespoints title "ShmQueue_Write", \
     data using 1:3 with linespoints title "memcpy"
