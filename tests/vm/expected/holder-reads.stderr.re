hint: another process reads this port: the UART got 7 bytes, this program 0
hint: holder \(pid [1-9][0-9]*, user (root \(0\)|0)\) has /dev/ttyS7 open to read and write
