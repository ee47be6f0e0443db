# SPDX-License-Identifier: Apache-2.0
# The windowed per-URI count done with gawk alone, as a baseline for uritally.
#
#   LC_ALL=C gawk -v start=UNIX_S -v end=UNIX_S -f window_count.awk access.log
#
# Keeps lines whose stamp ($4 "[10/Oct/2026:13:55:36", $5 "+0800]") lies in
# [start, end], leaves out "/" and "/favicon.ico", counts per $7 and prints the
# URIs by count, highest first. Each distinct stamp goes through mktime once.
BEGIN {
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
  for (i = 1; i <= 12; i++) month[names[i]] = i
}

{
  key = $4 $5
  if (key in epoch) {
    t = epoch[key]
  } else {
    # "[10/Oct/2026:13:55:36" -> 10 Oct 2026 13 55 36
    n = split(substr($4, 2), p, /[\/:]/)
    if (n != 6 || !(p[2] in month) || $5 !~ /^[+-][0-9][0-9][0-9][0-9]]$/) {
      t = -62135596800  # what an unreadable stamp counts as: year 1
    } else {
      offset = (substr($5, 2, 2) * 3600 + substr($5, 4, 2) * 60) * (substr($5, 1, 1) == "-" ? -1 : 1)
      t = mktime(p[3] " " month[p[2]] " " p[1] " " p[4] " " p[5] " " p[6], 1) - offset
    }
    epoch[key] = t
  }
  if (t < start || t > end || $7 == "/" || $7 == "/favicon.ico") next
  count[$7]++
}

END {
  print "Requests per URI"
  PROCINFO["sorted_in"] = "@val_num_desc"
  for (uri in count) print count[uri], uri
}
