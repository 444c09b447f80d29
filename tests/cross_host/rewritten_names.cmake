# Names that the Win32 path rules would rewrite (a trailing dot or blank cut off, a device name),
# each beside the name they would make of it or alone, as files and as directories. They are
# added to a copy of the tree when the test runs, since git on Windows cannot check them out.
# Included by run_and_compare.cmake with Tree naming the copy.

# A file of Size bytes.
function(names_file Path Size)
  string(REPEAT "n" ${Size} Bytes)
  file(WRITE "${Path}" "${Bytes}")
endfunction()

# Files whose tag the size decides lie on either side of 16384 bytes, pairs each way round.
set(Files "${Tree}/Rewritten")
names_file("${Files}/a.txt" 16384)
names_file("${Files}/a.txt." 16383)
names_file("${Files}/x" 16383)
names_file("${Files}/x " 16384)
names_file("${Files}/big." 20000)
names_file("${Files}/two.." 20000)
names_file("${Files}/con" 16384)
names_file("${Files}/nul.txt" 16384)
names_file("${Files}/aux.x" 3)
names_file("${Files}/com1.doc" 16384)
names_file("${Files}/lpt1" 16383)
file(WRITE "${Files}/descript.ion"
  "a.txt plain a.txt\r\n"
  "a.txt. a.txt and a dot\r\n"
  "x plain x\r\n"
  "\"x \" x and a blank\r\n"
  "big. big and a dot\r\n"
  "two.. two and two dots\r\n"
  "con a file named con\r\n"
  "nul.txt a file named nul.txt\r\n"
  "aux.x a file named aux.x\r\n"
  "com1.doc a file named com1.doc\r\n"
  "lpt1 a file named lpt1\r\n")

# Each directory holds a file of its own, sized past the threshold, and its own description.
set(Dirs "${Tree}/Rewritten dirs")
set(Index 0)
foreach(Name IN ITEMS "sub" "sub." "alone." "con" "aux.x" "nul.txt" "com1.doc" "lpt1" "x" "x ")
  math(EXPR Index "${Index} + 1")
  names_file("${Dirs}/${Name}/in${Index}.txt" 16384)
  file(WRITE "${Dirs}/${Name}/descript.ion" "in${Index}.txt inside [${Name}]\r\n")
endforeach()
