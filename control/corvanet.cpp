// The shared library Corvanet: all layers are linked in whole from their static libraries.
extern "C" const char* corvanet_version() { return "1.0"; }
