# Sourced by the setup scripts: the Debian archive the machine's own apt sources point at.
# configured_debian_uri prints the first URI of a "deb" source that carries the main Debian archive
# (bookworm or a later suite, not the security archive), from deb822 files and one-line lists alike.
# It prints nothing and returns 1 when the machine has no such source.
configured_debian_uri() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      /^[[:space:]]*$/ { if (deb && u != "" && !sec) { print u; exit } deb = 0; u = ""; sec = 0; next }
      /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      /^URIs:/ { u = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i ~ /-security$/) sec = 1 }
      END { if (deb && u != "" && !sec) print u }' "$f" | head -n 1)
    [ -n "$uri" ] && { echo "$uri"; return 0; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                             if ($(i + 1) !~ /-security$/) { print $i; exit } }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return 0; }
  done
  return 1
}

# Stops the calling script with a message that says what is missing.
require_debian_uri() {
  configured_debian_uri && return 0
  echo "setup: no Debian archive in this machine's apt sources (/etc/apt/sources.list or" \
       "/etc/apt/sources.list.d/); add the Debian archive you use as a \"deb\" source and run again" >&2
  return 1
}
