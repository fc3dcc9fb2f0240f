// keyboard_thread: the operator's keys become events.
//
// 'a' aborts a waiting signal, 'r' re-announces the service, 'q' (and
// Ctrl-C or Ctrl-\, which raw mode delivers as bytes) or a NUL byte quits;
// every other byte is ignored. A quit key also asks the shutdown latch at
// once, so that a main thread stuck on a slow controller lets go, and the
// events travel through a key_relay, so that a full queue never keeps the
// thread from reading that key.
// End of input (or a read error) is not a key: the thread says so once and
// then only waits for the latch, so the service keeps running with its
// standard input at /dev/null until a signal stops it.
#pragma once

namespace dalvo {

// Thread body; the argument is the address of thread_data. Standard input
// must be unbuffered (see prepare_keyboard_input) so that polling it tells
// the truth about bytes waiting.
void* keyboard_thread(void* arg);

// Makes the C library's standard input unbuffered: each key is read by one
// read() of its own, so nothing waits in a buffer that poll cannot see.
void prepare_keyboard_input();

}  // namespace dalvo
