hint: pid [0-9]+ \(txwatch, uid 0\) has this port open for reading and writing \(/dev/ttyS7\)
