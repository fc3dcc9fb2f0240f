// dalvo: a synthetic-ECG service on two named pipes.
//
//   dalvo [INPUT_FIFO [OUTPUT_FIFO]]   (defaults /tmp/dalvo.in, /tmp/dalvo.out)
#include "service/service.h"

int main(int argc, char** argv) { return dalvo::run_service(argc, argv); }
