hint: 5 frames came in the version wait, none the version response
hint: they were 5 of type 0x07
hint: the version response is type 0x06 with 01 02: a firmware mismatch\?
hint: txwatch \(pid [1-9][0-9]*, user (root \(0\)|0)\) has /dev/ttyS7 open to read and write
warning: the CLOSE may not have left whole: /dev/ttyS7 was still sending it
