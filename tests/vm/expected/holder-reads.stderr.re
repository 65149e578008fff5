hint: not one byte arrived during the wait: the MCU is off or held in reset, its TX is not wired to this port, or another process took the bytes
?hint: the port signalled input [1-9][0-9]* times? but the read found nothing: another process is reading this port
hint: the UART received 7 bytes during the wait but this program read 0: another process is reading this port
hint: pid [1-9][0-9]* \(holder, uid 0\) has this port open for reading and writing \(/dev/ttyS7\)
