#!/bin/bash
# Script Name: backup_docs.sh
# Description: nightly backup
set -euo pipefail
tar czf docs.tgz docs
