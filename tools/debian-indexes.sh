# shellcheck shell=bash
# Sourced by the scripts that ask which Debian mirror and suites this machine's apt takes packages
# from: the machine's set-up and the Debian packages' build root.
#
# debian_indexes: "CODENAME SUITE URI COMPONENT LABEL" of each package index in apt's sources,
# once each. Needs apt's package lists.
debian_indexes() {
  # shellcheck disable=SC2016 # $(...) is apt's own syntax for its fields
  apt-get indextargets --format '$(CODENAME) $(RELEASE) $(REPO_URI) $(COMPONENT) $(LABEL)' \
    'Created-By: Packages' | sort -u
}
