# Sourced by scripts/setup and scripts/lib/real-programs: Debian's source packages through
# apt-get without touching the system's own lists.
#
#   deb_src_lists WORK   makes a deb-src list derived from the system's sources in WORK, fetches
#                        its index once, and sets the array deb_src to the apt options that use
#                        it (apt-get "${deb_src[@]}" source ..., apt-cache "${deb_src[@]}" showsrc ...)
deb_src_lists() {
  local work=$1 f
  mkdir -p "$work/lists/partial" "$work/parts"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n -e 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$work/sources.list"
  else
    : > "$work/sources.list"
  fi
  deb_src=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
           -o "Dir::State::Lists=$work/lists" -o "APT::Sandbox::User=root")
  apt-get "${deb_src[@]}" update -qq
}
