# The Debian packages' stages (README.md beside this file): their build root, and the roots of the
# later releases they are checked in, made beside the workflows since they are mostly downloads;
# the packages built from the source archive, which one target's workflow makes, for the
# build machine's architecture and cross-built for each cross-built Linux target's; their tests,
# and Debian's own checks of them in each release.
tools.sbuild-root := mmdebstrap zstd uidmap
tools.debian := $(tools.sbuild-root) dpkg-dev sbuild blhc
tools.debian-test := $(tools.program) lintian devscripts qemu-user
tools.debian-check := piuparts autopkgtest zstd distro-info-data
# The table of Debian's releases, which must be the newest that apt offers (releases.sh).
newest.releases := distro-info-data
# The Debian release they are built for, as their changelog names it, and those they are checked
# in: that one and each later one that Debian has released. Read when a stage needs them, since
# the table of releases is among the packages installed after the driver has listed them.
debian_release = $(call required,dpkg-parsechangelog --file debian/changelog --show-field Distribution)
debian_releases = $(call required,bash release/debian-packages/releases.sh)

release_stages += $(stamps)/sbuild-root $(stamps)/debian-test $(stamps)/debian-check
dist_stages += $(stamps)/debian

$(stamps)/sbuild-root: | $(stamps)
	$(start)
	bash release/debian-packages/sbuild-root.sh $(debian_release)
	$(finish)

$(stamps)/later-roots: | $(stamps)
	$(start)
	for release in $(filter-out $(debian_release),$(debian_releases)); do \
	  bash release/debian-packages/sbuild-root.sh "$$release"; done
	$(finish)

$(stamps)/debian: $(stamps)/$(source_target) $(stamps)/sbuild-root
	$(start)
	source_archives=($$(shopt -s nullglob; echo $(dist)/*-source.tar.gz)); \
	  (( $${#source_archives[@]} == 1 )) || { \
	    echo "$(dist) holds $${#source_archives[@]} source archives, not one: make clean" >&2; \
	    exit 1; }; \
	  bash release/debian-packages/build-debian-packages.sh "$${source_archives[0]}" $(dist) \
	    $(foreign_architectures)
	$(finish)

# The Debian packages as their users get them, and as Debian checks them.
$(stamps)/debian-test: $(stamps)/debian
	$(start)
	ctest --test-dir build-$(source_target) --label-regex '^debian$$' --no-tests=error \
	  --output-on-failure --verbose
	$(finish)
$(stamps)/debian-check: $(stamps)/debian $(stamps)/later-roots
	$(start)
	bash release/debian-packages/check-debian-package.sh $(dist) $(debian_releases)
	$(finish)
