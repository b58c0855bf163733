// A stand-in stub that does nothing but end with a code of its own, so that a packed copy
// shows it still starts.
int wmain() {
  return 42;
}
