/* A module that keeps a block for as long as it is loaded, held only by its
   own global: what a GL driver does with what it sets up once per process. */
#include <stdlib.h>

__attribute__((visibility("default"))) void* kel_test_heldBlock;

__attribute__((visibility("default"))) int kel_test_holdBlock(size_t size) {
  if (kel_test_heldBlock == NULL) kel_test_heldBlock = malloc(size);
  return kel_test_heldBlock != NULL;
}
