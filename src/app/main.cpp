// Quillora: a voice-typing tray application. Everything but the entry lives in the quillora_app library.
#include "app/quillora_application.h"
#include "util/process_heap.h"

int main(int argc, char** argv) {
    quillora::keepFreedHeapResident(); // before any thread starts
    return quillora::runQuillora(argc, argv);
}
