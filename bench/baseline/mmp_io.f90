! Baseline for the two text-heavy steps of a run, written the plain way:
! the MMp file read list-directed, and a case-by-control distance matrix
! written with ES13.5 edit descriptors. Only those two parts are timed.
!
! usage: mmp_io MMP_FILE EIGENVECTOR_FILE L_ID OUT_MATRIX
! The eigenvector file (one line per individual: identifier, sex, status,
! group, then the coordinates) supplies the coordinates from which the
! distances are made, so the matrix has the shape the library writes.
program mmp_io
  implicit none
  integer, parameter :: dp = kind(1.0d0)
  character(len=512) :: mmp_path, vec_path, out_path, arg
  character(len=35), allocatable :: ids(:)
  character(len=35) :: vid
  integer, allocatable :: sex(:), dx(:), grp(:), rows(:), cols(:)
  real(dp), allocatable :: mmp(:,:), y(:,:), line(:)
  integer :: n, n_snp, i, j, k, u, l_id, nev, ios, n_case, n_ctrl, vsex, vdx, vgrp
  integer(8) :: c0, c1, rate
  real(dp) :: r, s

  call get_command_argument(1, mmp_path)
  call get_command_argument(2, vec_path)
  call get_command_argument(3, arg)
  read (arg, *) l_id
  call get_command_argument(4, out_path)

  call system_clock(c0, rate)
  open (newunit=u, file=trim(mmp_path), status='old', action='read')
  read (u, *) n
  read (u, *) n_snp
  allocate (ids(n), sex(n), dx(n), grp(n), mmp(n, n))
  do i = 1, n
    read (u, *) ids(i), sex(i), dx(i), grp(i), (mmp(i, j), j = 1, n)
  end do
  close (u)
  call system_clock(c1)
  print '(A,F0.6)', 'read_seconds ', real(c1 - c0, dp) / real(rate, dp)
  deallocate (mmp)

  ! Coordinates: count the columns from the first line's length.
  open (newunit=u, file=trim(vec_path), status='old', action='read')
  block
    character(len=200000) :: first
    read (u, '(A)') first
    nev = (len_trim(first) - (l_id + 1) - 6 + 12) / 13
  end block
  rewind (u)
  allocate (y(n, nev))
  k = 0
  do
    read (u, *, iostat=ios) vid, vsex, vdx, vgrp, (y(k + 1, j), j = 1, nev)
    if (ios /= 0) exit
    k = k + 1
    dx(k) = vdx
    ids(k) = vid
  end do
  close (u)
  do i = 1, k
    r = sqrt(sum(y(i, :)**2))
    y(i, :) = y(i, :) / r
  end do
  n_case = count(dx(1:k) == 2)
  n_ctrl = count(dx(1:k) == 1)
  if (n_case <= n_ctrl) then
    rows = pack([(i, i = 1, k)], dx(1:k) == 2)
    cols = pack([(i, i = 1, k)], dx(1:k) == 1)
  else
    rows = pack([(i, i = 1, k)], dx(1:k) == 1)
    cols = pack([(i, i = 1, k)], dx(1:k) == 2)
  end if
  allocate (line(size(cols)))

  call system_clock(c0)
  open (newunit=u, file=trim(out_path), status='replace', action='write', form='formatted')
  do j = 1, size(cols)
    write (u, '(A)', advance='no') ids(cols(j))(1:l_id)//' '
  end do
  write (u, '(A)') achar(13)
  do i = 1, size(rows)
    do j = 1, size(cols)
      s = sum((y(rows(i), :) - y(cols(j), :))**2)
      line(j) = sqrt(s)
    end do
    write (u, '(A)', advance='no') ids(rows(i))(1:l_id)//' '
    write (u, '(*(ES13.5))', advance='no') line
    write (u, '(A)') achar(13)
  end do
  close (u)
  call system_clock(c1)
  print '(A,F0.6)', 'write_seconds ', real(c1 - c0, dp) / real(rate, dp)
end program mmp_io
