/* Deliberately empty. CMake wants at least one source for every library, and
   some have none of their own: a deliverable linked wholly from static
   archives, and the header-only test support library. */
