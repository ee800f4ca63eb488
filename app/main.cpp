/*
 * Entry point: returns whatever process_entry::run returns as the exit status.
 */
#include "app/process_entry.h"

int main() { return zunt::mac::process_entry::run(); }
