// A console program with an identity of its own (identity_program.rc.in): it ends with 17.
int wmain() {
  return 17;
}
