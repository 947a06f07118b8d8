// Quillora: a voice-typing tray application. Everything but the entry lives in the quillora_app library.
#include "app/quillora_application.h"

int main(int argc, char** argv) { return quillora::runQuillora(argc, argv); }
