/* A module that keeps a block for as long as it is loaded, held only by its
   own global: what a GL driver does with what it sets up once per process.
   It also closes modules through its own reference to dlclose, as a driver's
   loader closes the driver, at once or from its destructor when the program
   exits, and loses a block of its own when asked. The check builds it
   several times over, one file for each module a case must load afresh, and
   once as a library that a program links. Nothing it exports is data, and
   its code reaches only its own statics: a program may hold several of its
   files, and none may reach another's. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void* g_heldBlock;
static void* g_closeAtExit;
static int g_inits;

/* A module is initialised once: the loader runs its constructor again only
   when a dlopen made while the program exits finds it finalised. */
__attribute__((constructor)) static void countInit(void) {
  if (++g_inits > 1) {
    fputs("a module was initialised again after its destructor had run\n", stderr);
    _exit(4);
  }
}

__attribute__((destructor)) static void closeAtExit(void) {
  if (g_closeAtExit != NULL) dlclose(g_closeAtExit);
}

__attribute__((visibility("default"))) int kel_test_holdBlock(size_t size) {
  if (g_heldBlock == NULL) g_heldBlock = malloc(size);
  return g_heldBlock != NULL;
}

__attribute__((visibility("default"))) int kel_test_closeModule(void* handle) { return dlclose(handle); }

/* Closed by this module's destructor, as a library that loaded a module
   closes it again when the program exits. */
__attribute__((visibility("default"))) void kel_test_closeAtExit(void* handle) { g_closeAtExit = handle; }

/* The block's address is handed back with its bits flipped, where no scan
   recognises it, so that the caller can free it once the leak check has run. */
__attribute__((visibility("default"), noinline)) uintptr_t kel_test_loseBlock(size_t size) {
  return ~(uintptr_t)malloc(size);
}
