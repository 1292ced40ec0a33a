# shellcheck shell=bash
# Sourced by the scripts that ask where this machine's apt takes Debian from: the machine's set-up
# and the Debian packages' build root.
#
# debian_sources: "RELEASE MIRROR SECURITY BACKPORTS" of this machine's Debian, from apt's package
# lists: its own suite (labelled "Debian", and neither its updates nor another suite of it), the
# mirror it comes from, the mirror of its security fixes (labelled "Debian-Security"), and its
# backports suite. A word that apt's sources do not give is "-". Fails when apt's package lists
# name no Debian release, as a new machine's may not before apt-get update.
debian_sources() {
  # Labels are read whole, since "Debian Backports" starts with "Debian".
  # shellcheck disable=SC2016 # $(...) is apt's own syntax for its fields
  apt-get indextargets --format '$(RELEASE)|$(REPO_URI)|$(LABEL)' 'Created-By: Packages' |
    sort -u | awk -F '|' '
      $3 == "Debian" && $1 !~ /-/ && release == "" { release = $1; mirror = $2 }
      $3 == "Debian-Security" && security == "" { security = $2 }
      { suites[$1] = 1 }
      END {
        if (release == "") exit 1
        print release, mirror, (security == "" ? "-" : security),
          (release "-backports" in suites ? release "-backports" : "-")
      }'
}
