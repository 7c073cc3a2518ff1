// The host of a tree's precompiled test headers: a program of its own, so
// that the precompiled copy is made with exactly the test programs' flags.
