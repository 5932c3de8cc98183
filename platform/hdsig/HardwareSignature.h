#pragma once

// The hardware-signature library: each call writes one NUL-terminated text of at most 64 bytes,
// terminator included, into the caller's buffer (longer text is cut). Thread-safe.

// The hardware address of the first network interface, in interface-index order, that is not
// loopback and has a non-zero address, as upper-case hex pairs joined by "-"
// (00-00-5E-00-53-2A); the empty text when there is none.
int HD_GetMACAddr(char* buffer);
// The computer's host name.
int HD_GetComputerName(char* buffer);
