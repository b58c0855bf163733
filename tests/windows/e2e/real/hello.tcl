# Packed beside Tcl/Tk and started through the package's fixed argument: writes what it finds to
# the report file (UTF-8, one value a line) and ends with the number of its arguments.
set report [open $env(TCL_TEST_REPORT) w]
fconfigure $report -encoding utf-8
puts $report [file nativename [info nameofexecutable]]
puts $report [file nativename [info script]]
puts $report [file nativename [info library]]
puts $report [clock format 0 -format %Y-%m-%d -gmt 1]
puts $report [file nativename [pwd]]
foreach argument $argv {
  puts $report $argument
}
close $report
exit [llength $argv]
