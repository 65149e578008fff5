hint: pid [0-9]+ \(txwatch, uid 0\) has this port open for reading and writing \(/dev/ttyS7\)
warning: the CLOSE may not have left whole: /dev/ttyS7 was still sending it when the wait for it ended; the rest was discarded
warning: interrupted by SIGINT; CLOSE could not be sent to the MCU
